#pragma once
// Who listens to which event. Pages register through "plugin:event|listen"; an emitted event
// becomes one message per listening web view, which its page API hands to the handlers.
// Lives on the main thread: emits from workers are posted there first.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::framework {

struct Listener {
  std::uint64_t id;        // the event id the page's unlisten names
  std::string webview;     // where the handler lives
  std::uint32_t handler;   // the page-side handler the message names
};

struct Delivery {
  std::string webview;
  // {"event":…,"payload":…,"listeners":[[id,handler],…]}: handed to the page as one string
  // argument and parsed there, so no payload text ever becomes script.
  std::string message;
};

class Listeners {
 public:
  std::uint64_t listen(std::string event, std::string webview, std::uint32_t handler);
  // False when no such listener exists (already removed, or never there).
  bool unlisten(std::string_view event, std::uint64_t id);
  // A page that navigates or goes away takes its handlers with it.
  void forget_webview(std::string_view webview);

  // The messages for one event, `payload_json` being its JSON text; only to `webview` when
  // given. Nothing when nobody listens.
  std::vector<Delivery> deliveries(std::string_view event, std::string_view payload_json,
                                   std::optional<std::string_view> webview = std::nullopt) const;

  std::size_t count(std::string_view event) const;

 private:
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vx::framework
