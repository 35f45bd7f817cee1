#pragma once
// Start-up: everything between the executable's entry and the running event loop, and the ways
// the process ends. The only place that writes to standard error (apart from the failure
// report of the context thread) and, with a successful update install, the only place that
// decides the exit status.
#include "framework/application.hpp"
#include "base/result.hpp"

namespace vx {

// The setup hook: registers the update component. Always succeeds; when the component cannot
// be registered it writes "updater unavailable (self-update disabled): {}" and a line feed.
Result<Null> install_updater(framework::Application& app);

// Assembles the application and runs its event loop; ends the process with the loop's exit
// code, or with status 101 after a failure report.
[[noreturn]] void run();

// The executable's entry after the runtime's own start-up.
[[noreturn]] void program_main();

}  // namespace vx
