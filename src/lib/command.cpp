/*
 * Implements the one-use reply channel, its shared hold, the payload accessors and the argument
 * error texts. A Reply passes at most one answer to its sink and answers with an error when
 * dropped or overwritten unanswered. answered_then wraps a reply so a callback runs after the
 * inner answer, and held_until_answered builds on it so its Hold is released on that answer or
 * earlier by the body.
 */
#include "lib/command.hpp"

#include <atomic>

namespace vx {

Reply& Reply::operator=(Reply&& o) noexcept {
  if (this != &o) {
    // Overwriting a live channel answers it first, so its call is not left hanging.
    if (sink_) error("command ended without a reply");
    sink_ = std::exchange(o.sink_, nullptr);
    hold_ = std::exchange(o.hold_, Hold{});
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) error("command ended without a reply");
}

void Reply::send(bool ok, std::string body) {
  if (!sink_) return;  // one reply per call: a second answer is dropped
  // The sink is cleared before it runs, so a send made from within it is dropped.
  auto sink = std::exchange(sink_, nullptr);
  sink(ok, std::move(body));
}

struct Hold::State {
  std::atomic<bool> released = false;
  std::move_only_function<void()> release;
};

Hold::Hold(std::move_only_function<void()> release) : state_(std::make_shared<State>()) {
  state_->release = std::move(release);
}

void Hold::release() const {
  // The exchange lets only the first release across all copies run the callback.
  if (state_ && !state_->released.exchange(true)) state_->release();
}

Reply answered_then(Reply reply, std::move_only_function<void()> after) {
  // Copied before `reply` moves into the lambda, so the outer reply keeps the same hold.
  Hold hold = reply.hold_;
  Reply out([inner = std::move(reply), after = std::move(after)](bool ok,
                                                                  std::string body) mutable {
    if (ok) inner.ok(std::move(body));
    else inner.error(std::move(body));
    // Also reached when `out` is dropped unanswered, because its destructor sends an error through
    // this lambda.
    after();
  });
  out.hold_ = std::move(hold);
  return out;
}

Reply held_until_answered(Reply reply, std::move_only_function<void()> release) {
  Hold hold(std::move(release));
  // The lambda's copy shares state with the hold stored below, so answering and an early release
  // by the body free it only once.
  Reply out = answered_then(std::move(reply), [hold] { hold.release(); });
  out.hold_ = std::move(hold);
  return out;
}

std::span<const std::uint8_t> Payload::bytes() const {
  const auto* b = std::get_if<Binary>(&body_);
  if (!b) return {};
  return {reinterpret_cast<const std::uint8_t*>(b->data.data()), b->data.size()};
}

const json::Value* Payload::value() const {
  if (const auto* v = std::get_if<json::Value>(&body_)) return v;
  const auto* text = std::get_if<json::Scanned>(&body_);
  if (!text) return nullptr;
  // Parsed on first request and cached in `parsed_`, so later calls return the same value.
  if (!parsed_) parsed_ = json::Value::parse(text->text());
  return &*parsed_;
}

std::string missing_key(std::string_view cmd, std::string_view key) {
  std::string m = "command ";
  m.append(cmd).append(" missing required key ").append(key);
  return m;
}

std::string bytes_payload(std::string_view cmd, std::string_view key) {
  std::string m = "command ";
  m.append(cmd).append(" expected a value for key ").append(key).append(
      " but the IPC call used a bytes payload");
  return m;
}

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view message) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(cmd).append("`: ").append(message);
  return s;
}

}  // namespace vx
