/*
 * Screenshots the root window by running import into a binary PPM file, reads the file back into a
 * Screenshot, and counts pixels near a colour.
 */
#include "e2e/screen.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process.hpp"

namespace vx::e2e {

std::size_t Screenshot::count_near(Rgb c, int tolerance) const {
  std::size_t n = 0;
  // i + 2 < size skips a trailing partial pixel.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // Each channel is compared on its own: with tolerance 10, (100,110,90) is near (100,100,100).
    if (std::abs(rgb[i] - c.r) <= tolerance && std::abs(rgb[i + 1] - c.g) <= tolerance &&
        std::abs(rgb[i + 2] - c.b) <= tolerance)
      ++n;
  }
  return n;
}

double Screenshot::share_near(Rgb c, int tolerance) const {
  const std::size_t all = rgb.size() / 3;
  // An empty screenshot gives 0 rather than dividing by zero.
  return all ? static_cast<double>(count_near(c, tolerance)) / static_cast<double>(all) : 0;
}

std::optional<Screenshot> take_screenshot(const std::filesystem::path& file, std::string* error) {
  platform::CommandLine cmd{"/usr/bin/import",
                            {"-window", "root", "-depth", "8", "ppm:" + file.string()}};
  auto done = platform::run_child_to_completion(cmd);
  if (!done || done->code != 0) {
    // The command's standard error when it ran and failed, otherwise the spawn error.
    if (error) *error = done ? done->stderr_text : done.error();
    return std::nullopt;
  }
  // Binary PPM: "P6", width, height, maximum value, one white-space byte, then the pixels.
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  Screenshot s;
  in >> magic >> s.width >> s.height >> max;
  // Consumes the one white-space byte after the maximum, so the read starts at the first pixel.
  in.get();
  // Only a maximum of 255 fits the one byte per channel that rgb holds.
  if (magic != "P6" || max != 255 || s.width <= 0 || s.height <= 0) {
    if (error) *error = "not an 8-bit binary PPM";
    return std::nullopt;
  }
  s.rgb.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 3);
  in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
  // Fewer bytes than width × height × 3 leave the stream failed.
  if (!in) {
    if (error) *error = "the screenshot is cut short";
    return std::nullopt;
  }
  return s;
}

}  // namespace vx::e2e
