// The PNG check on pictures made by the real FFmpeg, whole, cut, corrupted and in other formats.
#include "export/png_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;

// Toggles the lowest bit of one byte. at() throws on a bad offset, so a wrong position fails the
// test loudly instead of reading past the end.
std::string flipped(std::string bytes, std::size_t at) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
  return bytes;
}

// Folds both outcomes into one string, either "WxH" or the error text, so one verdict column
// covers passes and failures alike.
std::string text_of(const Result<PngSize>& r) {
  return r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error();
}

// Feeds one byte per call and stops at the first refusal. Every case must give the same verdict as
// check_png on the whole buffer, so a chunk split across feeds must not change the outcome.
Result<PngSize> check_in_single_bytes(std::string_view bytes) {
  PngCheck check;
  for (char c : bytes)
    if (!check.feed(std::string_view(&c, 1))) break;
  return check.finish();
}

TEST(PngCheck, WholePngsPassAndEveryFaultIsNamed) {
  const std::string png = test::picture_bytes("color=c=red:s=36x20");
  // The found offset is the chunk type. Its data starts four bytes later, so idat + 6 is the third
  // data byte, covered by the CRC.
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // Without its IHDR the next chunk, whole and with a good CRC, comes first.
  const std::string headless = png.substr(0, 8) + png.substr(8 + 25);
  // Two pixels past the 8192 bound.
  const std::string too_wide = test::picture_bytes("color=c=red:s=8194x2");
  const std::string cut_off = "PNG is cut off before its IEND chunk";
  const std::string not_png = "not a PNG (no PNG signature)";
  // 33 bytes are the signature plus the whole IHDR. Offset 19 lies in IHDR's width field, which
  // starts at 16. The length 0x80000000 is above the largest chunk length PNG allows.
  const struct {
    const char* name;
    std::string bytes;
    std::string verdict;
  } cases[] = {
      {"a whole PNG", png, "36x20"},
      {"at the size bound", test::picture_bytes("color=c=red:s=8192x2"), "8192x2"},
      {"at the size bound, standing", test::picture_bytes("color=c=red:s=2x8192"), "2x8192"},
      {"wider than the bound", too_wide, "PNG is too large for one export (8194x2 > 8192x8192)"},
      {"taller than the bound", test::picture_bytes("color=c=red:s=2x8194"),
       "PNG is too large for one export (2x8194 > 8192x8192)"},
      // The signature and IHDR with its CRC are enough to refuse the size.
      {"the header of a picture too wide", too_wide.substr(0, 33),
       "PNG is too large for one export (8194x2 > 8192x8192)"},
      {"the header of a picture within the bound", png.substr(0, 33), cut_off},
      {"cut after 60 bytes", png.substr(0, 60), cut_off},
      {"cut before IEND's CRC", png.substr(0, png.size() - 1), cut_off},
      {"the signature alone", png.substr(0, 8), cut_off},
      {"a bit flipped in the pixel data", flipped(png, idat + 6), "PNG chunk IDAT fails its CRC"},
      {"a bit flipped in the width", flipped(png, 19), "PNG chunk IHDR fails its CRC"},
      {"no IHDR first", headless, "PNG does not begin with one IHDR chunk of 13 bytes"},
      {"a chunk longer than PNG allows", png.substr(0, 33) + std::string("\x80\0\0\0IDAT", 8),
       "PNG chunk IDAT has a length out of range"},
      {"a GIF", test::picture_bytes("color=c=red:s=36x20", ".gif"), not_png},
      {"a JPEG", test::picture_bytes("color=c=red:s=36x20", ".jpg"), not_png},
      {"text", "hello", not_png},
      {"nothing", "", not_png},
      {"the start of a signature", png.substr(0, 3), not_png},
  };
  // The same verdict is required from both ways of feeding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(check_png(c.bytes)), c.verdict);
    EXPECT_EQ(text_of(check_in_single_bytes(c.bytes)), c.verdict);
  }
}

// A file named .png must hold a whole PNG. A file under another name is checked only when it
// starts with the PNG signature, so non-PNG bytes there pass.
TEST(PngCheck, FilesNamedOrSignedAsPngMustBeWhole) {
  test::TempDir dir;
  const std::string png = test::picture_bytes("color=c=red:s=36x20");
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // empty: passes
  } cases[] = {
      {"ok.png", png, ""},
      {"text.png", "not a picture", "not a PNG (no PNG signature)"},
      {"photo.PNG", test::picture_bytes("color=c=red:s=36x20", ".jpg"), "not a PNG (no PNG signature)"},
      {"cut.png", png.substr(0, 60), "PNG is cut off before its IEND chunk"},
      // A PNG under another name is still read as one by FFmpeg's probe.
      {"cut.jpg", png.substr(0, 60), "PNG is cut off before its IEND chunk"},
      {"text.jpg", "not a picture", ""},
      {"still.gif", test::picture_bytes("color=c=red:s=36x20", ".gif"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    // std::filesystem compares extensions case-sensitively, so both spellings are listed.
    const bool named_png = fs::path(c.name).extension() == ".png" ||
                           fs::path(c.name).extension() == ".PNG";
    auto r = check_png_file(file, named_png);
    EXPECT_EQ(r ? "" : r.error(), c.error);
  }
  // A file that does not exist gives a read error, not a signature error.
  auto gone = check_png_file(dir / "gone.png", true);
  EXPECT_EQ(gone ? "" : gone.error(), "PNG could not be read");
}

}  // namespace
}  // namespace vx::exporter
