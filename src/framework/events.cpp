/*
 * Keeps, per event name, the list of page handlers listening to it, each with an id and the web
 * view it lives in. `listen` adds entries, while `unlisten` and `forget_webview` remove them and
 * drop an event's key once its list is empty, so `count` and `deliveries` only ever find lists
 * with entries. `deliveries` groups an event's listeners by web view into one JSON message per
 * view.
 */
#include "framework/events.hpp"

#include <algorithm>

#include "json/write.hpp"

namespace vx::framework {

std::uint64_t Listeners::listen(std::string event, std::string webview, std::uint32_t handler) {
  // Ids come from one counter shared by all events and only grow, so an id is never reused after
  // `unlisten`.
  const std::uint64_t id = next_id_++;
  auto it = by_event_.find(event);
  if (it == by_event_.end()) it = by_event_.emplace(std::move(event), std::vector<Listener>{}).first;
  it->second.push_back(Listener{id, std::move(webview), handler});
  return id;
}

bool Listeners::unlisten(std::string_view event, std::uint64_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return false;
  auto& list = it->second;
  auto found = std::find_if(list.begin(), list.end(), [&](const Listener& l) { return l.id == id; });
  if (found == list.end()) return false;
  list.erase(found);
  // Dropping the emptied list keeps only events that someone listens to as keys.
  if (list.empty()) by_event_.erase(it);
  return true;
}

void Listeners::forget_webview(std::string_view webview) {
  for (auto it = by_event_.begin(); it != by_event_.end();) {
    std::erase_if(it->second, [&](const Listener& l) { return l.webview == webview; });
    // `erase` returns the next element, so the loop stays valid after removing a key.
    it = it->second.empty() ? by_event_.erase(it) : std::next(it);
  }
}

std::size_t Listeners::count(std::string_view event) const {
  auto it = by_event_.find(event);
  return it == by_event_.end() ? 0 : it->second.size();
}

std::vector<Delivery> Listeners::deliveries(std::string_view event, std::string_view payload_json,
                                            std::optional<std::string_view> webview) const {
  std::vector<Delivery> out;
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return out;

  // One message per web view, listing its handlers in the order they registered.
  std::vector<std::pair<std::string_view, std::string>> pairs;
  for (const Listener& l : it->second) {
    if (webview && l.webview != *webview) continue;
    // A linear search: messages come out in the order each web view first appears among the
    // listeners.
    auto p = std::find_if(pairs.begin(), pairs.end(), [&](const auto& e) { return e.first == l.webview; });
    if (p == pairs.end()) {
      pairs.emplace_back(l.webview, std::string{});
      p = std::prev(pairs.end());
    } else {
      p->second.push_back(',');
    }
    p->second.append("[").append(std::to_string(l.id)).append(",")
        .append(std::to_string(l.handler)).append("]");
  }
  const std::string name = json::dump(json::Out(std::string(event)));
  for (auto& [view, list] : pairs) {
    std::string m = "{\"event\":";
    // An empty payload text becomes null, e.g. listeners [3,7] and [5,9] in one view give
    // {"event":"x","payload":null,"listeners":[[3,7],[5,9]]}.
    m.append(name).append(",\"payload\":").append(payload_json.empty() ? "null" : payload_json);
    m.append(",\"listeners\":[").append(list).append("]}");
    out.push_back(Delivery{std::string(view), std::move(m)});
  }
  return out;
}

}  // namespace vx::framework
