#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>
#include <string>

#include "config/app_context.hpp"
#include "config/assets.hpp"
#include "config/semver.hpp"
#include "build_settings.hpp"
#include "framework/page_api.hpp"
#include "lib/dispatch.hpp"
#include "app/command_table.hpp"
#include "export/in_flight.hpp"
#include "export/job_state.hpp"
#include "proxy/job_state.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "project/documents.hpp"
#include "proxy/naming.hpp"
#include "update/updater.hpp"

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

// The sweep of an earlier run's leftovers, which runs beside the first paint.
std::future<void> swept;

bool run_command(Call&& call, framework::Application& app) {
  // A command may create what the sweep removes: none runs before it has finished.
  static const bool sweep_over = (swept.valid() ? swept.wait() : void(), true);
  (void)sweep_over;
  static const JobStates states = [&app] {
    JobStates s;
    s.add(*app.state<ProxyProcs>()).add(*app.state<ExportProc>());
    return s;
  }();
  const Injected injected{&app.handle(), &app.runtime(), &states, call.arrival};
  return dispatch_command(command_table(), std::move(call), injected);
}

// What an earlier run that was killed or crashed left behind, before the first command.
void sweep_leftovers(const App& app) {
  project::sweep_leftovers(app);
  proxy::sweep_work_files(app);
  exporter::sweep_abandoned_exports(app);
}

// The update component, from the checked settings: it compares versions with the
// application's own order and ends the program through the normal exit work.
Result<Null> make_update_component(framework::Application& app,
                                   const config::UpdaterSettings& settings) {
  auto data_dir = platform::app_data_dir();
  if (!data_dir) return fail(std::move(data_dir.error()));
  auto executable = platform::executable_path();
  if (!executable) return fail(std::move(executable.error()));

  const config::SemVer current = app.context().package_info.version;
  update::Options options;
  options.endpoints = settings.endpoints;
  options.pubkey = settings.pubkey;
  options.current_version = current.text();
  options.is_newer = [current](std::string_view version) -> Result<bool> {
    auto v = config::parse_semver(version);
    if (!v) return fail(std::move(v.error()));
    return v->release_order(current) > 0;
  };
  // The installer kind of this platform is unknown, so only "{os}-{arch}" is asked for.
  options.targets = {std::string(build::update_target)};
  options.data_dir = std::move(*data_dir);
  options.executable = std::move(*executable);
  if constexpr (!build::updater_test_ca.empty())
    options.trust_only_ca = std::filesystem::path(build::updater_test_ca);
  options.before_exit = [&app] { app.stop_components(); };

  auto updater = update::Updater::create(std::move(options));
  if (!updater) return fail(std::move(updater.error()));
  app.manage(std::move(*updater));
  return Null{};
}

}  // namespace

Result<Null> install_updater(framework::Application& app) {
  if (auto r = app.register_plugin(framework::updater_plugin(&make_update_component)); !r)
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
  builder.invoke_handler(&run_command, &command_placement);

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
  const App& handle = (*app)->handle();
  try {
    swept = std::async(std::launch::async, [&handle] { sweep_leftovers(handle); });
  } catch (const std::system_error&) {
    sweep_leftovers(handle);  // no thread to be had: before the window, as the first paint waits
  }
  auto code = (*app)->run();
  if (!code) fatal("Failed to setup app", code.error());
  exit_process(*code);
}

void program_main() { run(); }

}  // namespace vx
