#pragma once
// The command surface: a call, its one reply, argument binding and the command table type.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <typeinfo>
#include <map>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "json/read.hpp"
#include "json/scan.hpp"
#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"
#include "lib/runtime.hpp"

namespace vx {

// The arguments of a call: a JSON value built in code, a JSON text checked once and read
// argument by argument straight into the bound types, or the raw bytes of a binary body.
class Payload {
 public:
  Payload(json::Value value) : body_(std::move(value)) {}
  Payload(json::Scanned text) : body_(std::move(text)) {}
  Payload(std::vector<std::uint8_t> bytes)
      : body_(Binary{std::string(bytes.begin(), bytes.end())}) {}
  // A binary body, kept as it came.
  static Payload binary(std::string body) { return Payload(Binary{std::move(body)}); }

  bool is_bytes() const { return body_.index() == 2; }
  // The raw bytes of a binary body; empty otherwise.
  std::span<const std::uint8_t> bytes() const;
  const json::Scanned* scanned() const { return std::get_if<json::Scanned>(&body_); }
  // The whole value, or null for a binary body. A checked text is parsed into a value the first
  // time this is asked (by the framework's own commands, whose arguments are small); a payload
  // belongs to one call at a time.
  const json::Value* value() const;

 private:
  struct Binary {
    std::string data;
  };
  explicit Payload(Binary b) : body_(std::move(b)) {}
  std::variant<json::Value, json::Scanned, Binary> body_;
  mutable std::optional<json::Value> parsed_;
};

// What other calls wait for until a call has answered (the writes kept behind a probe). The
// call's body, which alone knows what it reads, may let them go sooner. Copies share one hold;
// a release after the first, or after the answer, does nothing. From any thread.
class Hold {
 public:
  Hold() = default;  // holds nothing
  explicit Hold(std::move_only_function<void()> release);
  void release() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A one-use reply channel. Success carries JSON text, failure the error text. A channel dropped
// without an answer answers for itself, so a call can never be left hanging.
class Reply {
 public:
  using Sink = std::move_only_function<void(bool ok, std::string body)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& o) noexcept
      : sink_(std::exchange(o.sink_, nullptr)), hold_(std::exchange(o.hold_, Hold{})) {}
  Reply& operator=(Reply&& o) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void ok(std::string json_text) { send(true, std::move(json_text)); }
  void error(std::string text) { send(false, std::move(text)); }
  void send(const Result<std::string>& r) { r ? ok(*r) : error(r.error()); }
  bool sent() const { return !sink_; }
  // What this call holds until it answers; nothing unless held_until_answered made it.
  const Hold& hold() const { return hold_; }

 private:
  friend Reply answered_then(Reply reply, std::move_only_function<void()> after);
  friend Reply held_until_answered(Reply reply, std::move_only_function<void()> release);
  void send(bool ok, std::string body);
  Sink sink_;
  Hold hold_;
};

// A reply that answers through `reply` and then runs `after`, also when it is dropped unanswered
// (it then answers for itself): for what must know that a call has been answered. It keeps
// `reply`'s hold.
Reply answered_then(Reply reply, std::move_only_function<void()> after);
// A reply that holds `release` until it has answered, or until its hold is released.
Reply held_until_answered(Reply reply, std::move_only_function<void()> release);

struct Call {
  std::string name;  // exactly as the page sent it
  Payload args;
  Reply reply;
  std::uint64_t arrival = 0;  // the call's place in the order calls arrived in; 0 unknown
};

// The place of a call in the order the calls arrived in, for a body that must tell whether
// another call came before it (a cancel reaches the jobs that arrived before it).
struct Arrival {
  std::uint64_t seq = 0;  // 0: unknown, before every numbered call
};

// The process-wide job states of the features, each found by its type. The program keeps one
// of each; a feature declares beside its state the parameter name that receives it.
class JobStates {
 public:
  template <class T>
  JobStates& add(T& state) {
    by_type_[std::type_index(typeid(T))] = &state;
    return *this;
  }
  template <class T>
  T* find() const {
    const auto it = by_type_.find(std::type_index(typeid(T)));
    return it == by_type_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  std::map<std::type_index, void*> by_type_;
};

// What the framework supplies; never read from the page.
struct Injected {
  App* app;
  Runtime* runtime;
  const JobStates* states;
  std::uint64_t arrival = 0;
  Hold hold = {};  // the call's reply's
};

// "invalid args `{key}` for command `{cmd}`: {message}"
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view message);

std::string missing_key(std::string_view cmd, std::string_view key);
std::string bytes_payload(std::string_view cmd, std::string_view key);

// Whether the page's object has the key (a binary body has none).
inline bool has_member(const Payload& p, std::string_view key) {
  if (p.is_bytes()) return false;
  if (const json::Scanned* text = p.scanned()) return text->member(key).has_value();
  const json::Value& v = *p.value();
  return v.is_object() && v.find(std::string(key)) != v.end();
}

// Binds one named argument: the key looked up exactly; the wrapped reader message on failure.
template <class T>
Result<T> bind_arg(const Payload& p, std::string_view cmd, std::string_view key) {
  if (p.is_bytes()) return fail(invalid_args(key, cmd, bytes_payload(cmd, key)));
  auto named = [&](Result<T> r) -> Result<T> {
    if (!r) return fail(invalid_args(key, cmd, r.error()));
    return r;
  };
  if (const json::Scanned* text = p.scanned()) {
    const auto found = text->member(key);
    if (!found) return fail(invalid_args(key, cmd, missing_key(cmd, key)));
    return named(json::read_value_text<T>(*found));
  }
  const json::Value& v = *p.value();
  const json::Value* found = nullptr;
  if (v.is_object()) {
    auto it = v.find(std::string(key));
    if (it != v.end()) found = &*it;
  }
  if (!found) return fail(invalid_args(key, cmd, missing_key(cmd, key)));
  return named(json::read_value<T>(*found));
}

enum class Kind : std::uint8_t { Sync, Async };

// What a call waits for before it runs; the rule itself is kept beside the bridge's scheduler
// (framework/lanes.hpp).
enum class Lane : std::uint8_t {
  Documents,  // the project file, library documents, recordings
  Secrets,    // the credential store
  Proxies,    // the proxy folder
  Framework,  // the framework's own commands
  Paths,      // reads paths anywhere: after the earlier calls of the lanes that write files
  Cancel,     // at once
  Free,       // at once: its effects are seen by no other call
};
// Whether a call of a lane writes files that a Paths call may read.
enum class Access : std::uint8_t {
  Reads,
  Writes,
  // A Paths call whose body reads the files until it answers (a probe, short and bounded):
  // later writes wait for its answer, not only for its start, unless the body releases its
  // `hold` once it knows that they cannot change what it reads.
  ReadsUntilAnswered,
};

class PendingCalls;

// Where a command runs.
struct Placement {
  Lane lane = Lane::Free;
  Access access = Access::Reads;
  // A command whose calls a cancel must reach before they register: they are kept here from
  // their arrival on. Null: none.
  PendingCalls* pending = nullptr;
};

// Binds the parameters in order, runs the body and gives the reply's JSON text or error text.
using Runner = Result<std::string> (*)(const Injected&, const Payload&, std::string_view cmd,
                                       std::span<const std::string_view> params);

struct CommandSpec {
  std::string_view name;
  Kind kind;
  Placement placement;
  std::vector<std::string_view> params;  // binding order; "app" and the job states are injected
  Runner run;
  bool well_formed;  // the parameter names agree with the body's signature
  // An asynchronous command whose calls run at most a few at a time; null: no such bound.
  TaskLane* throttle = nullptr;
};

namespace detail {

template <class T>
bool bind_named(std::optional<T>& s, const Payload& p, std::string_view cmd,
                std::string_view key, std::string& err) {
  auto r = bind_arg<T>(p, cmd, key);
  if (!r) {
    err = std::move(r.error());
    return false;
  }
  s.emplace(std::move(*r));
  return true;
}

template <class P>
struct Param {
  using Slot = std::optional<std::decay_t<P>>;
  static constexpr std::string_view injected = {};
  static bool bind(Slot& s, const Injected&, const Payload& p, std::string_view cmd,
                   std::string_view key, std::string& err) {
    return bind_named(s, p, cmd, key, err);
  }
  static std::decay_t<P>&& take(Slot& s) { return std::move(*s); }
};

template <class T, auto Get, std::string_view const& Name>
struct InjectedParam {
  using Slot = T*;
  static constexpr std::string_view injected = Name;
  static bool bind(Slot& s, const Injected& inj, const Payload&, std::string_view,
                   std::string_view, std::string&) {
    s = inj.*Get;
    return true;
  }
  static T& take(Slot& s) { return *s; }
};

// A job state of the program's, by type; a program without it cannot run the command.
template <class T, std::string_view const& Name>
struct InjectedState {
  using Slot = T*;
  static constexpr std::string_view injected = Name;
  static bool bind(Slot& s, const Injected& inj, const Payload&, std::string_view cmd,
                   std::string_view, std::string& err) {
    s = inj.states ? inj.states->find<T>() : nullptr;
    if (!s) err = std::string(cmd) + ": the program keeps no " + std::string(Name) + " state";
    return s != nullptr;
  }
  static T& take(Slot& s) { return *s; }
};

inline constexpr std::string_view app_name = "app";
inline constexpr std::string_view arrival_name = "arrival";
inline constexpr std::string_view hold_name = "hold";

template <>
struct Param<App&> : InjectedParam<App, &Injected::app, app_name> {};

// A named argument that may be left out: absent, JSON null and a binary body all give none.
// Only the framework's own commands have such arguments; the program's never do.
template <class T>
struct Param<std::optional<T>> {
  using Slot = std::optional<std::optional<T>>;
  static constexpr std::string_view injected = {};
  static bool bind(Slot& s, const Injected&, const Payload& p, std::string_view cmd,
                   std::string_view key, std::string& err) {
    if (!has_member(p, key)) {
      s.emplace();
      return true;
    }
    return bind_named(s, p, cmd, key, err);
  }
  static std::optional<T>&& take(Slot& s) { return std::move(*s); }
};

// The call's arguments whole, for a command that hands them on as they are.
inline constexpr std::string_view args_name = "args";
template <>
struct Param<const Payload&> {
  using Slot = const Payload*;
  static constexpr std::string_view injected = args_name;
  static bool bind(Slot& s, const Injected&, const Payload& p, std::string_view,
                   std::string_view, std::string&) {
    s = &p;
    return true;
  }
  static const Payload& take(Slot& s) { return *s; }
};

template <>
struct Param<Arrival> {
  using Slot = Arrival;
  static constexpr std::string_view injected = arrival_name;
  static bool bind(Slot& s, const Injected& inj, const Payload&, std::string_view,
                   std::string_view, std::string&) {
    s.seq = inj.arrival;
    return true;
  }
  static Arrival take(Slot& s) { return s; }
};

template <>
struct Param<Hold> {
  using Slot = Hold;
  static constexpr std::string_view injected = hold_name;
  static bool bind(Slot& s, const Injected& inj, const Payload&, std::string_view,
                   std::string_view, std::string&) {
    s = inj.hold;
    return true;
  }
  static Hold take(Slot& s) { return s; }
};

template <class T>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <class R, class... A, std::size_t... I>
Result<std::string> run_bound(R (*fn)(A...), [[maybe_unused]] const Injected& inj,
                              [[maybe_unused]] const Payload& p,
                              [[maybe_unused]] std::string_view cmd,
                              [[maybe_unused]] std::span<const std::string_view> names,
                              std::index_sequence<I...>) {
  std::tuple<typename Param<A>::Slot...> slots{};
  std::string err;
  // Left to right, stopping at the first parameter that cannot be bound.
  const bool bound =
      (Param<A>::bind(std::get<I>(slots), inj, p, cmd, names[I], err) && ... && true);
  if (!bound) return fail(std::move(err));
  R r = fn(Param<A>::take(std::get<I>(slots))...);
  if (!r) return fail(std::move(r.error()));
  return json::reply_text(*r);
}

template <auto Fn>
struct Bound;
template <class R, class... A, R (*Fn)(A...)>
struct Bound<Fn> {
  static Result<std::string> run(const Injected& inj, const Payload& p, std::string_view cmd,
                                 std::span<const std::string_view> names) {
    return run_bound(Fn, inj, p, cmd, names, std::index_sequence_for<A...>{});
  }
  static bool matches(std::span<const std::string_view> names) {
    return names.size() == sizeof...(A) && check(names);
  }
  // An injected parameter must carry its own name; a named one may not use an injected name.
  static bool check([[maybe_unused]] std::span<const std::string_view> names) {
    std::size_t i = 0;
    bool ok = true;
    ((ok = ok && (Param<A>::injected.empty() ? !is_injected_name(names[i])
                                             : names[i] == Param<A>::injected),
      ++i),
     ...);
    return ok;
  }
  static bool is_injected_name(std::string_view name) {
    return name == app_name || name == arrival_name || name == hold_name ||
           ((!Param<A>::injected.empty() && name == Param<A>::injected) || ...);
  }
};

}  // namespace detail

// One row of the command table.
template <auto Fn>
CommandSpec command(std::string_view name, Kind kind, Lane lane,
                    std::vector<std::string_view> params, Access access = Access::Reads,
                    TaskLane* throttle = nullptr, PendingCalls* pending = nullptr) {
  const bool ok = detail::Bound<Fn>::matches(params);
  return CommandSpec{name, kind, Placement{lane, access, pending}, std::move(params),
                     &detail::Bound<Fn>::run, ok, throttle};
}

}  // namespace vx
