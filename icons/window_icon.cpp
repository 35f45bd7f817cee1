// The application's mark as the default window icon: a near-black rounded square on a
// transparent background, the wordmark "VEXA" in light pixels and a short violet line across
// the middle. Computed at compile time, so the 4,096 bytes sit in read-only data.
#include <array>
#include <cstdint>

#include "config/app_context.hpp"

namespace vx::config {
namespace {

constexpr int side = 32;
constexpr int radius = 7;
constexpr int samples = 4;  // per axis, for the rounded corners' edge coverage

// 3 x 5 glyphs, rows from the top, bit 2 = left column.
constexpr std::array<std::array<std::uint8_t, 5>, 4> wordmark{{
    {0b101, 0b101, 0b101, 0b101, 0b010},  // V
    {0b111, 0b100, 0b110, 0b100, 0b111},  // E
    {0b101, 0b101, 0b010, 0b101, 0b101},  // X
    {0b010, 0b101, 0b111, 0b101, 0b101},  // A
}};
constexpr int mark_top = 9;
constexpr int mark_left = (side - (4 * 3 + 3)) / 2;
constexpr int line_top = 16, line_left = 10, line_width = 12, line_height = 2;

// Coverage of the pixel (x, y) by the rounded square, in sixteenths.
constexpr int coverage(int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < samples; ++sy)
    for (int sx = 0; sx < samples; ++sx) {
      // Sample position in units of 1/(2*samples) pixel.
      const int px = (x * samples + sx) * 2 + 1, py = (y * samples + sy) * 2 + 1;
      const int unit = 2 * samples;
      const int r = radius * unit, max = side * unit;
      const int cx = px < r ? r : (px > max - r ? max - r : px);
      const int cy = py < r ? r : (py > max - r ? max - r : py);
      const int dx = px - cx, dy = py - cy;
      if (dx * dx + dy * dy <= r * r) ++inside;
    }
  return inside;
}

constexpr bool wordmark_pixel(int x, int y) {
  if (y < mark_top || y >= mark_top + 5) return false;
  const int col = x - mark_left;
  if (col < 0 || col >= 4 * 4 - 1) return false;
  if (col % 4 == 3) return false;  // the gap between letters
  const auto row = wordmark[static_cast<std::size_t>(col / 4)][static_cast<std::size_t>(y - mark_top)];
  return (row >> (2 - col % 4)) & 1;
}

constexpr bool line_pixel(int x, int y) {
  return y >= line_top && y < line_top + line_height && x >= line_left &&
         x < line_left + line_width;
}

constexpr std::array<std::uint8_t, side * side * 4> draw() {
  std::array<std::uint8_t, side * side * 4> px{};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      std::uint8_t r = 11, g = 11, b = 13;
      if (wordmark_pixel(x, y)) r = 236, g = 236, b = 240;
      if (line_pixel(x, y)) r = 109, g = 75, b = 255;
      const int alpha = (coverage(x, y) * 255 + samples * samples / 2) / (samples * samples);
      const auto i = static_cast<std::size_t>((y * side + x) * 4);
      px[i] = alpha ? r : 0;
      px[i + 1] = alpha ? g : 0;
      px[i + 2] = alpha ? b : 0;
      px[i + 3] = static_cast<std::uint8_t>(alpha);
    }
  return px;
}

constexpr auto pixels = draw();

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{pixels, side, side}; }

}  // namespace vx::config
