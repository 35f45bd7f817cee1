#include "platform/text_case.hpp"

#include <glib.h>

#include "base/text.hpp"

namespace vx::platform {

std::string to_upper(std::string_view utf8) {
  const std::string valid = text::utf8_lossy(utf8);
  // GLib applies the full and special casing tables, which the C library's towupper lacks.
  gchar* up = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(up);
  g_free(up);
  return out;
}

}  // namespace vx::platform
