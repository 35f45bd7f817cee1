/*
 * Assembles and runs the web-view application. The builder's parts move into an Application, which
 * gets a backend and then registers the core, flavour and builder components. run opens the first
 * window marked for creation, runs the setup hook once and enters the backend loop. A page call
 * passes admit_call, enter_call and run_call; run_call parses the body on the call's lane, and
 * dispatch_call then posts framework commands to the main thread and gives the rest to the command
 * handler. Events raised off the main thread are posted there before delivery.
 */
#include "framework/application.hpp"

#include <exception>

#include "framework/backend.hpp"
#include "framework/bridge.hpp"
#include "framework/core_commands.hpp"
#include "framework/events.hpp"
#include "framework/flavour.hpp"
#include "framework/gate.hpp"
#include "lib/dispatch.hpp"
#include "lib/escaped.hpp"
#include "lib/pending_calls.hpp"
#include "platform/paths.hpp"

namespace vx::framework {

namespace {

// Marks a framework command; such calls take the Framework lane and go to run_plugin_command,
// never to the command handler.
constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view main_window = "main";

// The application as command bodies see it.
class AppHandle final : public vx::App {
 public:
  explicit AppHandle(Application& app) : app_(app) {}

  Result<std::filesystem::path> app_data_dir() const override { return platform::app_data_dir(); }
  Result<std::filesystem::path> resource_dir() const override {
    return platform::executable_dir();
  }
  std::filesystem::path temp_dir() const override { return platform::temp_dir(); }

  // Serializes the payload and goes through Application::emit, which takes care of reaching the
  // main thread.
  void emit(std::string_view event, const json::Out& payload) override {
    app_.emit(event, json::dump(payload));
  }

  platform::FileDialogs& dialogs() override { return app_.backend().dialogs(); }

 protected:
  void* managed_state(std::type_index type) const override { return app_.managed_state(type); }

 private:
  Application& app_;
};

// The same window run opens, the first with create set; with none it falls back to "main", though
// run would then refuse to start.
std::string_view first_window_label(const config::AppContext& ctx) {
  for (const auto& w : ctx.config.windows)
    if (w.create) return w.label;
  return main_window;
}

}  // namespace

Plugin named_plugin(std::string name) {
  Plugin p;
  p.name = std::move(name);
  return p;
}

std::string not_supported(std::string_view key) {
  std::string s(key);
  s.append(" is not supported on this platform");
  return s;
}

// ---- Builder ---------------------------------------------------------------------------------

struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::optional<SetupHook> hook;
  CommandHandler handler;
  LaneOf lanes;
  StateMap states;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->hook = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler, LaneOf lanes) {
  parts_->handler = std::move(handler);
  parts_->lanes = std::move(lanes);
  return *this;
}

StateMap& Builder::states() { return parts_->states; }

// Rvalue-qualified: the parts are moved out, leaving the builder empty. The backend is attached
// before any component registers, so each init receives an application that already has one.
Result<std::unique_ptr<Application>> Builder::build(config::AppContext context) && {
  Parts parts = std::move(*parts_);
  std::unique_ptr<Application> app(new Application(std::move(context), std::move(parts.states),
                                                   std::move(parts.hook),
                                                   std::move(parts.handler),
                                                   std::move(parts.lanes)));
  auto backend = make_backend(*app);
  if (!backend) return fail(std::move(backend.error()));
  app->backend_ = std::move(*backend);

  // Order is the core components, the flavour's extra one if any, then the builder's; the first
  // refused or duplicate name ends the build, and the partly built application is destroyed.
  std::vector<Plugin> all = core_plugins();
  if (auto extra = flavour::extra_plugin()) all.push_back(std::move(*extra));
  for (auto& p : parts.plugins) all.push_back(std::move(p));
  for (auto& p : all)
    if (auto r = app->register_plugin(std::move(p)); !r) return fail(std::move(r.error()));
  return app;
}

// ---- Application ------------------------------------------------------------------------------

struct Application::Events {
  Listeners listeners;
};

// lanes_ is built from *runtime_ and handle_ refers back to this, so runtime_ is declared before
// lanes_; in reverse, lanes_ is destroyed before the runtime it uses.
Application::Application(config::AppContext context, StateMap states,
                         std::optional<SetupHook> hook, CommandHandler handler, LaneOf lanes)
    : context_(std::move(context)),
      states_(std::move(states)),
      hook_(std::move(hook)),
      handler_(std::move(handler)),
      lane_of_(std::move(lanes)),
      runtime_(std::make_unique<Runtime>()),
      lanes_(std::make_unique<CallLanes>(*runtime_)),
      handle_(std::make_unique<AppHandle>(*this)),
      events_(std::make_unique<Events>()) {}

Application::~Application() = default;

vx::App& Application::handle() { return *handle_; }
Runtime& Application::runtime() { return *runtime_; }

// Both checks come before init, so a duplicate or malformed component never has init called; it is
// stored only after init succeeds, so a refused one's on_exit never runs.
Result<Null> Application::register_plugin(Plugin plugin) {
  if (has_plugin(plugin.name)) return fail("plugin " + plugin.name + " is already registered");
  for (const CommandSpec& c : plugin.commands)
    if (!c.well_formed)
      return fail("plugin " + plugin.name + ": the parameters of " + std::string(c.name) +
                  " do not match its body");
  if (plugin.init) {
    if (auto r = plugin.init(*this); !r) return fail(std::move(r.error()));
  }
  plugins_.push_back(std::move(plugin));
  return Null{};
}

bool Application::has_plugin(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p.name == name) return true;
  return false;
}

Result<int> Application::run() {
  const config::WindowConfig* window = nullptr;
  for (const auto& w : context_.config.windows)
    if (w.create && !window) window = &w;
  if (!window) return fail("no window is configured");
  if (auto r = backend_->create_window(*window); !r) return fail(std::move(r.error()));
  flavour::trace("window-created", window->label);

  // Calls wait in the loop until this returns: the hook always runs before the first one.
  if (hook_) {
    flavour::trace("setup-start");
    // Moving out and clearing before the call means a second run never repeats the hook, even
    // after it failed.
    auto hook = std::move(*hook_);
    hook_.reset();
    if (auto r = hook(*this); !r) return fail(std::move(r.error()));
    flavour::trace("setup-end");
  }
  return backend_->run_loop();
}

// Calls each stored component's on_exit in registration order; lanes and the runtime keep running,
// and a second call runs every on_exit again.
void Application::stop_components() {
  for (auto& p : plugins_)
    if (p.on_exit) p.on_exit();
}

void Application::exit(int code) {
  // Children first, so a job waiting on one lets go of its worker; then the workers, while
  // the loop still runs, so nothing they post can land on a loop that is gone.
  stop_components();
  lanes_->shutdown(500);
  runtime_->shutdown(500);
  backend_->quit(code);
}

// On the main thread the event is delivered before emit returns; from elsewhere it travels in a
// posted task, which the backend never runs once its loop has ended.
void Application::emit(std::string_view event, std::string payload_json) {
  if (backend_->on_main_thread()) {
    deliver(std::string(event), std::move(payload_json), std::nullopt);
    return;
  }
  backend_->post([this, e = std::string(event), p = std::move(payload_json)]() mutable {
    deliver(std::move(e), std::move(p), std::nullopt);
  });
}

void Application::emit_to(std::string_view target, std::string_view event,
                          std::string payload_json) {
  auto task = [this, t = std::string(target), e = std::string(event),
               p = std::move(payload_json)]() mutable {
    deliver(std::move(e), std::move(p), std::move(t));
  };
  if (backend_->on_main_thread()) {
    task();
    return;
  }
  backend_->post(std::move(task));
}

// only is a view into target, which stays alive for the whole loop; the backend receives each
// delivery in the order Listeners lists them.
void Application::deliver(std::string event, std::string payload_json,
                          std::optional<std::string> target) {
  std::optional<std::string_view> only;
  if (target) only = *target;
  for (const auto& d : events_->listeners.deliveries(event, payload_json, only))
    backend_->deliver_event(d.webview, d.message);
}

void Application::page_replaced(std::string_view webview) {
  events_->listeners.forget_webview(webview);
}

// A test command the flavour admits for this origin gets a default Admission without the
// authority; otherwise the configured authority judges a caller made of the origin, the first
// created window's label and the web view.
Result<config::Admission> Application::admit_call(std::string_view command,
                                                  std::string_view origin,
                                                  std::string_view webview) const {
  const Caller caller{origin, first_window_label(context_), webview};
  return flavour::admits_test_command(origin, command)
             ? Result<config::Admission>(config::Admission{})
             : admit_command(context_.authority, caller, command);
}

// Framework commands always take the Framework lane; other names ask lane_of_, and an unknown name
// or missing lane_of_ gets a default Placement. A pending tracker replaces the reply in place, so
// lanes_ keeps the same object's address and run_call later receives the wrapped reply.
CallLanes::Ticket Application::enter_call(std::string_view command, Reply& reply) {
  std::optional<Placement> placed;
  if (command.starts_with(plugin_prefix)) placed = Placement{Lane::Framework};
  else if (lane_of_) placed = lane_of_(command);
  // A name nobody knows is answered at once.
  const Placement place = placed.value_or(Placement{});
  const CallLanes::Ticket ticket = lanes_->enter(place, &reply);
  if (place.pending) reply = place.pending->arrived(ticket.arrival, std::move(reply));
  return ticket;
}

// The body is parsed inside the task so the work happens on the lane's worker rather than the
// caller's thread; a body that could not be read becomes the call's error answer there too.
void Application::run_call(const CallLanes::Ticket& ticket, std::string command,
                           config::Admission admission, std::string content_type,
                           Result<std::string> body, std::string webview, Reply reply) {
  auto task = [this, command = std::move(command), admission, type = std::move(content_type),
               body = std::move(body), webview = std::move(webview), reply = std::move(reply),
               arrival = ticket.arrival]() mutable {
    Result<Payload> args = body ? call_payload(command, type, std::move(*body))
                                : Result<Payload>(fail(std::move(body.error())));
    if (!args) return reply.error(std::move(args.error()));
    dispatch_call(std::move(command), admission, std::move(*args), std::move(webview),
                  std::move(reply), arrival);
  };
  // Lanes that no longer take calls (the program is ending) drop the task, and the reply
  // channel answers for itself.
  lanes_->ready(ticket, std::move(task));
}

void Application::dispatch_call(std::string command, const config::Admission& admission,
                                Payload args, std::string webview, Reply reply,
                                std::uint64_t arrival) {
  flavour::trace("dispatch", command);
  if (command.starts_with(plugin_prefix)) {
    // The framework's commands work on windows, listeners and dialogs: main thread. Their
    // arguments are parsed here, so that no page's text is parsed there.
    (void)args.value();
    backend_->post([this, command = std::move(command), scope = admission.scope_id,
                    args = std::move(args), webview = std::move(webview),
                    reply = std::move(reply), arrival]() mutable {
      run_plugin_command(command, CallSite{std::move(webview), scope}, std::move(args),
                         std::move(reply), arrival);
    });
    return;
  }
  // With no handler set, every command outside the framework prefix is answered as not found.
  Call call{std::move(command), std::move(args), std::move(reply), arrival};
  // dispatch_command leaves an unknown call untouched, so its name and reply are still here.
  if (!handler_ || !handler_(std::move(call), *this))
    call.reply.error(command_not_found(call.name));
}

namespace {

// What a framework command's row is given: the program's parts, and the application and the
// calling page as job states of the call.
struct PluginContext {
  CallSite site;
  JobStates states;
};

}  // namespace

// The key has the form plugin:<plugin>|<command>; rows are compared with the whole key,
// unsupported with the command part. For "plugin:shell|open", component "shell" is searched for
// row "plugin:shell|open", then for "open" in unsupported. A key without '|' or naming no
// registered component is not found.
void Application::run_plugin_command(std::string_view key, CallSite site, Payload args,
                                     Reply reply, std::uint64_t arrival) {
  std::string_view rest = key.substr(plugin_prefix.size());
  const auto bar = rest.find('|');
  const CommandSpec* row = nullptr;
  if (bar != std::string_view::npos) {
    const std::string_view plugin = rest.substr(0, bar), name = rest.substr(bar + 1);
    for (auto& p : plugins_) {
      if (p.name != plugin) continue;
      for (const CommandSpec& c : p.commands)
        if (c.name == key) row = &c;
      // Checked only when no row matched, so a listed command that has a row still runs.
      if (!row && p.unsupported.contains(name)) return reply.error(not_supported(key));
      break;
    }
  }
  if (!row) return reply.error(command_not_found(key));
  // On the heap so site and states keep their addresses when the lambda owning them is moved into
  // the runtime, since states is given site itself.
  auto context = std::make_unique<PluginContext>(PluginContext{std::move(site), {}});
  context->states.add(*this).add(context->site);
  auto run = [this, row, context = std::move(context), args = std::move(args),
              reply = std::move(reply), arrival]() mutable {
    const Injected injected{&handle(), &runtime(), &context->states, arrival};
    // An exception from the body becomes an error answer naming the command, so the reply is still
    // answered.
    try {
      reply.send(row->run(injected, args, row->name, row->params));
    } catch (...) {
      reply.error(escaped_exception_text(std::string(row->name) + " failed"));
    }
  };
  // Windows, listeners and dialogs are the main thread's; a body that waits goes to the runtime.
  if (row->kind == Kind::Sync) run();
  else runtime_->spawn(std::move(run));
}

Listeners& Application::listeners() { return events_->listeners; }

}  // namespace vx::framework
