#pragma once
// Our web-view application framework: a builder that takes the components, managed state,
// the setup hook and the command handler, and an application that opens the configured window,
// serves the application's own origin, carries command calls over the bridge and events back.
//
//   Builder b;                                  // main thread
//   b.plugin(shell_plugin()).setup(hook).invoke_handler(handler);
//   b.manage<ExportProc>();
//   auto app = std::move(b).build(std::move(context));   // event loop and web-view runtime
//   int code = (*app)->run();                   // window "main", the hook once, then calls
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "config/app_context.hpp"
#include "config/updater.hpp"
#include "framework/lanes.hpp"
#include "lib/app.hpp"
#include "lib/command.hpp"
#include "base/result.hpp"
#include "lib/runtime.hpp"

namespace vx::framework {

class Application;

// Who called a framework command: the calling web view's label and the id of the grant scope
// that limits the call (the shell's execute command has one). Injected as "site".
struct CallSite {
  std::string webview;
  std::optional<std::uint64_t> scope_id;
};

// A framework component: its commands, what it checks when it is registered, and what it does
// when the application ends (inside the loop, before it is left). The commands are rows of the
// same table mechanism as the program's (lib/command.hpp), named "plugin:<plugin>|<command>",
// in the lane Framework: a synchronous one runs on the main thread, an asynchronous one on the
// runtime. Named arguments may be optional (std::optional); "application" (the Application),
// "site" (CallSite) and "args" (the arguments whole) are injected.
struct Plugin {
  std::string name;
  std::vector<CommandSpec> commands;
  // Commands the pages are granted that GTK has no feature for: answered `not_supported`.
  std::set<std::string, std::less<>> unsupported;
  std::function<Result<Null>(Application&)> init;
  std::function<void()> on_exit;
};
// A component of that name with no commands yet.
Plugin named_plugin(std::string name);

// The command handler: takes the call over whole; false when it does not know the name (the
// framework then answers "Command {} not found"). Called on the worker of the call's lane, never
// on the main thread; a synchronous body runs there (framework/lanes.hpp has the order).
using CommandHandler = std::function<bool(Call&&, Application&)>;
// Where each command the handler knows runs; absent for a name it does not know.
using LaneOf = std::function<std::optional<Placement>(std::string_view command)>;
// Run once, on the main thread, after the window "main" exists and before the first call.
using SetupHook = std::function<Result<Null>(Application&)>;

// Managed state: one instance per type for the life of the process.
class StateMap {
 public:
  template <class T>
  bool add() {
    return items_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>()).second;
  }
  template <class T>
  bool put(std::shared_ptr<T> state) {
    return items_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  template <class T>
  T* get() const {
    return static_cast<T*>(get(std::type_index(typeid(T))));
  }
  void* get(std::type_index type) const {
    auto it = items_.find(type);
    return it == items_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> items_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler, LaneOf lanes);
  // Registers an empty T; false (and nothing changes) when T is already managed.
  template <class T>
  bool manage() {
    return states().template add<T>();
  }

  // Builds the application on the main thread from the context: the event loop, the web-view
  // runtime, the core components and the registered ones. Errors: the display cannot be
  // opened, a component refuses to start.
  Result<std::unique_ptr<Application>> build(config::AppContext context) &&;

 private:
  StateMap& states();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class Backend;
class Listeners;

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until the last window has closed and gives its exit code. First creates
  // the window "main" on its page, then runs the setup hook once. Error: the window cannot be
  // created (the caller reports "Failed to setup app: {}").
  Result<int> run();
  // Ends the application: the components' exit work (child processes are stopped), the
  // runtime's workers, then the event loop, which `run` leaves with `code`.
  void exit(int code);
  // The components' exit work alone, for a process that ends without leaving the loop (a
  // started update installer); from any thread.
  void stop_components();

  template <class T>
  T* state() const {
    return states_.get<T>();
  }
  // Managed state added by a component while the application runs (main thread).
  template <class T>
  bool manage() {
    return states_.add<T>();
  }
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_.put(std::move(state));
  }
  void* managed_state(std::type_index type) const { return states_.get(type); }

  // Registers a component with the running application; its `init` may refuse it.
  Result<Null> register_plugin(Plugin plugin);
  bool has_plugin(std::string_view name) const;

  // The application as command bodies see it: folders, events, dialogs.
  vx::App& handle();
  Runtime& runtime();
  const config::AppContext& context() const { return context_; }

  // Sends an event to every page listening to it; from any thread. `payload_json` is JSON text.
  void emit(std::string_view event, std::string payload_json);
  // The same, only to the web view `target` ("main").
  void emit_to(std::string_view target, std::string_view event, std::string payload_json);

  // What the backend hands over, in three steps, so that a call is judged before its body is
  // read and keeps its place while the body is read: the gate's verdict on the command for a
  // caller of `origin` in `webview`, then the admitted call's place in its lane (both on the
  // main thread, in arrival order; the call's reply may be wrapped there, to learn when it is
  // answered), then, in any order, the call with its body as read, or the error text when it
  // could not be. The body is parsed and bound off the main thread, on the
  // call's lane (framework/lanes.hpp); a framework command then runs on the main thread.
  // `reply` gets exactly one answer.
  Result<config::Admission> admit_call(std::string_view command, std::string_view origin,
                                       std::string_view webview) const;
  CallLanes::Ticket enter_call(std::string_view command, Reply& reply);
  void run_call(const CallLanes::Ticket& ticket, std::string command,
                config::Admission admission, std::string content_type,
                Result<std::string> body, std::string webview, Reply reply);
  // The page in `webview` has been replaced: its event handlers are gone.
  void page_replaced(std::string_view webview);
  Backend& backend() { return *backend_; }
  // Who listens to which event; main thread only.
  Listeners& listeners();

 private:
  friend class Builder;
  Application(config::AppContext context, StateMap states, std::optional<SetupHook> hook,
              CommandHandler handler, LaneOf lanes);

  void deliver(std::string event, std::string payload_json, std::optional<std::string> target);
  void dispatch_call(std::string command, const config::Admission& admission, Payload args,
                     std::string webview, Reply reply, std::uint64_t arrival);
  void run_plugin_command(std::string_view key, CallSite site, Payload args, Reply reply,
                          std::uint64_t arrival);

  config::AppContext context_;
  StateMap states_;
  std::vector<Plugin> plugins_;
  std::optional<SetupHook> hook_;
  CommandHandler handler_;
  LaneOf lane_of_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<CallLanes> lanes_;
  std::unique_ptr<vx::App> handle_;
  std::unique_ptr<Backend> backend_;
  struct Events;
  std::unique_ptr<Events> events_;
};

// The components that `run` registers, and the update component that the setup hook does.
Plugin shell_plugin();    // child processes; opens links in the user's browser
Plugin dialog_plugin();   // native file dialogs
// Builds and registers the update component from the checked settings; the roof knows it.
using UpdateComponentFactory =
    std::function<Result<Null>(Application&, const config::UpdaterSettings&)>;
Plugin updater_plugin(UpdateComponentFactory make_component);  // self-update; refuses to start
                                                              // without a valid public key

// "{key} is not supported on this platform": a framework command GTK has no feature for.
std::string not_supported(std::string_view key);

}  // namespace vx::framework

namespace vx::detail {
inline constexpr std::string_view application_name = "application";
inline constexpr std::string_view site_name = "site";
template <>
struct Param<framework::Application&> : InjectedState<framework::Application, application_name> {};
template <>
struct Param<framework::CallSite&> : InjectedState<framework::CallSite, site_name> {};
}  // namespace vx::detail
