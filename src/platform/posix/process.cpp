#include "platform/process.hpp"

namespace vx::platform {

// Placeholder until the spawner lands.
Result<CommandLine> sidecar_command(const std::filesystem::path&, std::string_view) { return fail("child processes are not available yet"); }
Result<ChildHandle> spawn_child(const CommandLine&) { return fail("child processes are not available yet"); }
Result<Completed> run_child_to_completion(const CommandLine&) {
  return fail("child processes are not available yet");
}
void kill_all_children() {}

}  // namespace vx::platform
