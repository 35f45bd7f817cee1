#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/app_context.hpp"

namespace vx::config {
namespace {

struct Rgba {
  int r, g, b, a;
};

Rgba at(const WindowIcon& icon, int x, int y) {
  const auto i = static_cast<std::size_t>((y * 32 + x) * 4);
  return {icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
}

TEST(DefaultWindowIcon, Is32By32RgbaInReadOnlyData) {
  const WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());  // referred to, not copied
}

TEST(DefaultWindowIcon, ShowsTheMark) {
  const WindowIcon icon = default_window_icon();
  // Rounded corners over a transparent background.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(at(icon, x, y).a, 0);
  // The near-black square, opaque inside.
  const Rgba body = at(icon, 3, 28);
  EXPECT_EQ(body.a, 255);
  EXPECT_EQ(body.r, 11);
  EXPECT_EQ(body.g, 11);
  EXPECT_EQ(body.b, 13);
  EXPECT_EQ(at(icon, 16, 0).a, 255);
  // A violet line across the middle, and light wordmark pixels above it.
  int violet = 0, light = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const Rgba p = at(icon, x, y);
      if (p.r == 109 && p.g == 75 && p.b == 255) {
        ++violet;
        EXPECT_TRUE(y >= 14 && y <= 17) << y;
      }
      if (p.r > 200 && p.g > 200 && p.b > 200) {
        ++light;
        EXPECT_LT(y, 14);
      }
    }
  EXPECT_GT(violet, 10);
  EXPECT_GT(light, 20);
}

// The packaged icons/32x32.png holds the same pixels (written by tools/icon_png.cpp with one
// stored deflate block, which is what is read back here).
TEST(DefaultWindowIcon, ThePackagedPngHasTheSamePixels) {
  std::ifstream in(std::string(VX_SOURCE_DIR) + "/icons/32x32.png", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(png.at(i)); };
  auto be32 = [&](std::size_t i) {
    return std::uint32_t{byte(i)} << 24 | std::uint32_t{byte(i + 1)} << 16 |
           std::uint32_t{byte(i + 2)} << 8 | byte(i + 3);
  };
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(byte(24), 8);  // bits per sample
  EXPECT_EQ(byte(25), 6);  // RGBA
  const std::size_t idat = 8 + 12 + 13;
  ASSERT_EQ(png.substr(idat + 4, 4), "IDAT");
  const std::size_t z = idat + 8;
  ASSERT_EQ(byte(z + 2), 0x01);  // final stored block
  const std::size_t len = byte(z + 3) | std::size_t{byte(z + 4)} << 8;
  ASSERT_EQ(len, 32u * (1 + 32 * 4));
  const WindowIcon icon = default_window_icon();
  for (std::size_t y = 0; y < 32; ++y) {
    const std::size_t row = z + 7 + y * (1 + 128);
    ASSERT_EQ(byte(row), 0);  // no filter
    for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(byte(row + 1 + i), icon.rgba[y * 128 + i]);
  }
}

}  // namespace
}  // namespace vx::config
