#pragma once
// Drives commands through the framework's lanes the way the bridge hands them over: each call
// takes its place in its command's lane when it is sent, and is dispatched when the lane lets
// it run.
#include <string>

#include "framework/lanes.hpp"
#include "lib/pending_calls.hpp"
#include "support/dispatch.hpp"

namespace vx::test {

class LanedCalls {
 public:
  explicit LanedCalls(Harness& h) : h_(h) {}

  // Sends the call (its arguments as JSON text, as the bridge reads them); answered later.
  PendingReply send(const std::string& name, const json::Value& args) {
    PendingReply pending;
    Reply reply = pending.channel();
    const Placement placed = command_placement(name).value_or(Placement{});
    const framework::CallLanes::Ticket ticket = lanes_.enter(placed, &reply);
    if (placed.pending) reply = placed.pending->arrived(ticket.arrival, std::move(reply));
    lanes_.ready(ticket, [this, name, text = args.dump(), reply = std::move(reply),
                          arrival = ticket.arrival]() mutable {
      Injected injected = h_.injected();
      injected.arrival = arrival;
      auto scanned = json::Scanned::scan(std::move(text));
      if (!scanned) return reply.error("not JSON");
      Call call{name, Payload{std::move(*scanned)}, std::move(reply), arrival};
      if (!dispatch_command(command_table(), std::move(call), injected))
        call.reply.error(command_not_found(call.name));
    });
    return pending;
  }

 private:
  Harness& h_;
  framework::CallLanes lanes_{h_.runtime};
};

}  // namespace vx::test
