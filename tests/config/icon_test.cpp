#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vx::config
