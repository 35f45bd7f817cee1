#include "lib/command.hpp"

namespace vx {

Reply& Reply::operator=(Reply&& o) noexcept {
  if (this != &o) {
    if (sink_) error("command ended without a reply");
    sink_ = std::exchange(o.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) error("command ended without a reply");
}

void Reply::send(bool ok, std::string body) {
  if (!sink_) return;  // one reply per call: a second answer is dropped
  auto sink = std::exchange(sink_, nullptr);
  sink(ok, std::move(body));
}

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view message) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(cmd).append("`: ").append(message);
  return s;
}

}  // namespace vx
