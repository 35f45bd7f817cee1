#pragma once
// Whether bytes are one whole PNG, read chunk by chunk to IEND with every CRC. FFmpeg given a
// picture that does not decode (a GIF or a JPEG under a PNG's name, a cut-off file) repeats
// the failed decode for ever instead of ending, so every picture the export hands it as a PNG
// is read here first. The image data itself is not inflated: a PNG whose chunks are whole but
// whose pixels do not decode is left to the run's stall watch.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx::exporter {

// The largest picture side an export takes; FFmpeg holds several frames of each picture.
inline constexpr std::uint32_t kMaxPictureSide = 8192;

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Fed the bytes of a file in pieces of any size. Stops at the first fault, at IEND, or as soon
// as its IHDR gives a side above kMaxPictureSide ("PNG is too large for one export (16000x16000
// > 8192x8192)"), so a huge file is never read to its end for nothing.
class PngCheck {
 public:
  // Takes the next bytes; false once the verdict is in and no more are needed.
  bool feed(std::string_view bytes);
  // The verdict at the end of the bytes: the size, or why the bytes are no usable PNG
  // ("not a PNG (no PNG signature)", "PNG is cut off before its IEND chunk", …).
  Result<PngSize> finish() const;
  // Whether the bytes began with the PNG signature.
  bool has_signature() const { return state_ != State::Signature && !no_signature_; }

 private:
  enum class State : std::uint8_t { Signature, Header, Data, Crc, Done, Failed };
  // Collects the fixed-size part of the current state; true once it is whole.
  bool collect(std::string_view& bytes, std::size_t size);
  void refuse(std::string why);
  void end_of_header();
  void end_of_chunk();

  State state_ = State::Signature;
  bool no_signature_ = false;
  std::string error_;
  std::array<unsigned char, 13> part_{};  // the part being collected: at most IHDR's data
  std::size_t have_ = 0;
  std::array<char, 4> type_{};
  std::uint32_t left_ = 0;  // data bytes still to come in this chunk
  std::uint32_t crc_ = 0;
  std::size_t chunks_ = 0;
  PngSize size_;
};

Result<PngSize> check_png(std::string_view bytes);

// A file that is named as a PNG (`named_png`) or begins with the PNG signature must be a whole
// PNG within the size bound; any other file passes, for FFmpeg to read as what it is.
Result<void> check_png_file(const std::filesystem::path& file, bool named_png);

// The size the IHDR chunk at the start of `file` names, read from its first 24 bytes alone (the
// file is not checked); none when it does not begin as a PNG.
std::optional<PngSize> png_header_size(const std::filesystem::path& file);

}  // namespace vx::exporter
