#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "config/assets.hpp"
#include "framework/page_api.hpp"
#include "lib/dispatch.hpp"
#include "app/command_table.hpp"
#include "export/job_state.hpp"
#include "proxy/job_state.hpp"
#include "platform/thread.hpp"

namespace vx {

namespace {

constexpr std::size_t context_stack_bytes = std::size_t{8} << 20;
constexpr int failure_status = 101;

void print_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Ends the process at once: no static destructor may run while workers or WebKit's threads
// still hold on to what they would tear down.
[[noreturn]] void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(std::string_view message, std::string_view error) {
  std::string line(message);
  if (!error.empty()) line.append(": ").append(error);
  line.push_back('\n');
  print_stderr(line);
  exit_process(failure_status);
}

bool run_command(Call&& call, framework::Application& app) {
  static const JobStates states = [&app] {
    JobStates s;
    s.add(*app.state<ProxyProcs>()).add(*app.state<ExportProc>());
    return s;
  }();
  const Injected injected{&app.handle(), &app.runtime(), &states};
  return dispatch_command(command_table(), std::move(call), injected);
}

}  // namespace

Result<Null> install_updater(framework::Application& app) {
  if (auto r = app.register_plugin(framework::updater_plugin()); !r)
    print_stderr("updater unavailable (self-update disabled): " + r.error() + "\n");
  return Null{};
}

void run() {
  framework::Builder builder;
  builder.plugin(framework::shell_plugin());
  builder.plugin(framework::dialog_plugin());
  builder.setup(&install_updater);
  builder.manage<ExportProc>();
  builder.manage<ProxyProcs>();
  builder.invoke_handler(&run_command);

  config::EmbeddedAssetTable assets = config::compiled_assets();
  std::optional<config::AppContext> context;
  auto started = platform::run_on_thread_with_stack(
      "context_thread", context_stack_bytes, [&assets, &context] {
        context = config::build_app_context(std::move(assets), framework::page_script_texts(),
                                            command_names());
      });
  if (!started) fatal("unable to create thread with 8MiB stack", started.error());
  // The thread has written its own report; this line says what start-up made of it.
  if (!context) fatal("the generated application context failed during its creation", {});

  auto app = std::move(builder).build(std::move(*context));
  if (!app) fatal("error while running VX Studio desktop", app.error());
  auto code = (*app)->run();
  if (!code) fatal("Failed to setup app", code.error());
  exit_process(*code);
}

void program_main() { run(); }

}  // namespace vx
