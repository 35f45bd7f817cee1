#pragma once
// The end-to-end test flavour's own pieces.
#include <string_view>

namespace vx::framework::flavour {

// The boot page observer (tests/e2e/boot_observer.js); "__VX_E2E_ORIGIN__" in it stands for the
// hosted origin of the build.
extern const std::string_view observer_js;

}  // namespace vx::framework::flavour
