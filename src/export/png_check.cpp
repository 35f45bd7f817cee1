/*
 * Checks, piece by piece, that bytes form one whole PNG, keeping IHDR's width and height. PngCheck
 * is a state machine that moves from the signature through each chunk's header, data and CRC to
 * IEND. feed accepts pieces of any size, collect gathers fixed-size parts across them into part_,
 * and finish turns the final state into a size or an error. check_png and check_png_file run it
 * over a buffer or over a file read in 64 KiB blocks, while png_header_size reads only the first
 * 24 bytes.
 */
#include "export/png_check.hpp"

#include <algorithm>
#include <fstream>

namespace vx::exporter {

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Chunk lengths above 2^31 - 1 are not PNG.
constexpr std::uint32_t kMaxChunkLength = 0x7FFF'FFFF;

// Built at compile time: entry n is byte n after eight shift steps, xored with the constant
// whenever the low bit is set.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB8'8320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

// The running CRC-32 of PNG (ISO 3309), without its final inversion.
std::uint32_t crc_update(std::uint32_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Non-letter bytes become "?", so a garbled chunk type stays printable in error text.
std::string type_text(const std::array<char, 4>& type) {
  std::string out(type.begin(), type.end());
  for (char& c : out)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) c = '?';
  return out;
}

}  // namespace

// Copies up to `size` bytes into part_ from have_ onward and advances the piece past them. have_
// carries a partial part over to the next feed and resets to 0 once the part is whole. `size` must
// not exceed 13, part_'s length.
bool PngCheck::collect(std::string_view& bytes, std::size_t size) {
  const std::size_t n = std::min(size - have_, bytes.size());
  std::copy_n(bytes.begin(), n, part_.begin() + static_cast<std::ptrdiff_t>(have_));
  have_ += n;
  bytes.remove_prefix(n);
  if (have_ < size) return false;
  have_ = 0;
  return true;
}

void PngCheck::refuse(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
}

void PngCheck::end_of_header() {
  const std::uint32_t length = be32(part_.data());
  std::copy_n(part_.begin() + 4, 4, type_.begin());
  if (length > kMaxChunkLength)
    return refuse("PNG chunk " + type_text(type_) + " has a length out of range");
  // IHDR comes first and holds exactly 13 bytes; its size is read from them.
  const bool ihdr = type_text(type_) == "IHDR";
  // IHDR must be exactly the first chunk: a different first chunk, a later IHDR, or an IHDR not 13
  // bytes long are all refused.
  if ((chunks_ == 0) != ihdr || (ihdr && length != 13))
    return refuse("PNG does not begin with one IHDR chunk of 13 bytes");
  // The CRC covers the type and the data but not the length, so it starts here over the four type
  // bytes; a chunk with no data goes straight to its CRC.
  crc_ = crc_update(0xFFFF'FFFFu, type_.data(), type_.size());
  left_ = length;
  state_ = left_ ? State::Data : State::Crc;
}

void PngCheck::end_of_chunk() {
  // crc_ is kept uninverted, so the final inversion is applied here.
  if (be32(part_.data()) != (crc_ ^ 0xFFFF'FFFFu))
    return refuse("PNG chunk " + type_text(type_) + " fails its CRC");
  ++chunks_;
  if (type_text(type_) == "IEND") {
    state_ = State::Done;
    return;
  }
  state_ = State::Header;
  // Only the chunk just finished as the first (IHDR) gets the size check, so an empty or oversized
  // picture stops the read right after it.
  if (chunks_ > 1) return;
  if (size_.width == 0 || size_.height == 0) return refuse("PNG has a width or height of 0");
  if (size_.width > kMaxPictureSide || size_.height > kMaxPictureSide)
    refuse("PNG is too large for one export (" + std::to_string(size_.width) + "x" +
           std::to_string(size_.height) + " > " + std::to_string(kMaxPictureSide) + "x" +
           std::to_string(kMaxPictureSide) + ")");
}

bool PngCheck::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (state_) {
      case State::Signature: {
        // Each piece is compared as it comes, so a GIF is refused at its first byte.
        const std::size_t at = have_;
        const bool whole = collect(bytes, kSignature.size());
        const std::size_t upto = whole ? kSignature.size() : have_;
        if (!std::equal(part_.data() + at, part_.data() + upto, kSignature.data() + at)) {
          no_signature_ = true;
          refuse("not a PNG (no PNG signature)");
        } else if (whole) {
          state_ = State::Header;
        }
        break;
      }
      case State::Header:
        if (collect(bytes, 8)) end_of_header();
        break;
      case State::Data: {
        const std::size_t n = std::min<std::size_t>(left_, bytes.size());
        crc_ = crc_update(crc_, bytes.data(), n);
        if (chunks_ == 0)  // IHDR: its data is kept for the size
          std::copy_n(bytes.begin(), n, part_.begin() + static_cast<std::ptrdiff_t>(13 - left_));
        left_ -= static_cast<std::uint32_t>(n);
        bytes.remove_prefix(n);
        if (left_ == 0) {
          if (chunks_ == 0) size_ = PngSize{be32(part_.data()), be32(part_.data() + 4)};
          state_ = State::Crc;
        }
        break;
      }
      case State::Crc:
        if (collect(bytes, 4)) end_of_chunk();
        break;
      case State::Done:
      case State::Failed:
        // Bytes after IEND or after a refusal are ignored.
        return false;
    }
  }
  return state_ != State::Done && state_ != State::Failed;
}

Result<PngSize> PngCheck::finish() const {
  switch (state_) {
    case State::Done:
      return size_;
    case State::Failed:
      return fail(error_);
    case State::Signature:
      return fail("not a PNG (no PNG signature)");
    default:
      return fail("PNG is cut off before its IEND chunk");
  }
}

Result<PngSize> check_png(std::string_view bytes) {
  PngCheck check;
  check.feed(bytes);
  return check.finish();
}

Result<void> check_png_file(const std::filesystem::path& file, bool named_png) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("PNG could not be read");
  PngCheck check;
  std::array<char, 65536> buf;
  // Stops once feed needs no more or the stream runs dry; the last short read still passes its
  // gcount bytes.
  for (bool more = true; more && in;) {
    in.read(buf.data(), buf.size());
    more = check.feed(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return fail("PNG could not be read");
  auto verdict = check.finish();
  // A file not named as a PNG that does not start with the signature passes, including one shorter
  // than the signature.
  if (!verdict && !named_png && !check.has_signature()) return {};
  if (!verdict) return fail(std::move(verdict.error()));
  return {};
}

std::optional<PngSize> png_header_size(const std::filesystem::path& file) {
  // The signature, then IHDR's length (13) and type, then its width and height.
  constexpr std::array<unsigned char, 8> kIhdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::array<unsigned char, 24> head{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  if (!std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
      !std::equal(kIhdr.begin(), kIhdr.end(), head.begin() + kSignature.size()))
    return std::nullopt;
  // Width sits at bytes 16–19 and height at 20–23, after the 8-byte signature and IHDR's length
  // and type.
  return PngSize{be32(&head[16]), be32(&head[20])};
}

}  // namespace vx::exporter
