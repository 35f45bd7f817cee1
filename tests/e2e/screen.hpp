#pragma once
// Screenshots of the virtual display, taken with ImageMagick's `import`, and the colour counts
// the look checks need.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows from the top, three bytes per pixel

  // Pixels whose every channel lies within `tolerance` of `c`.
  std::size_t count_near(Rgb c, int tolerance) const;
  double share_near(Rgb c, int tolerance) const;
};

// The whole screen; the error text of `import` when it fails.
std::optional<Screenshot> take_screenshot(const std::filesystem::path& file, std::string* error);

}  // namespace vx::e2e
