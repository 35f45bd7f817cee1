#pragma once
// The calls of one command from their arrival until they have registered with their job state:
// what lets a job state keep a cancel for the calls that came before it and are still on their
// way, and forget it once none is.
#include <cstdint>
#include <mutex>
#include <set>

#include "lib/command.hpp"

namespace vx {

class PendingCalls {
 public:
  PendingCalls() = default;
  PendingCalls(const PendingCalls&) = delete;
  PendingCalls& operator=(const PendingCalls&) = delete;

  // The call numbered `seq` has arrived. It counts as registered once `reply` has answered (or
  // has been dropped, which answers too), so a call that never reaches its state, refused at
  // binding or dropped unrun, is not waited for.
  Reply arrived(std::uint64_t seq, Reply reply);
  // The body has registered its job (or found it cannot); 0 is no call.
  void registered(std::uint64_t seq);
  // The arrival of the oldest call still on its way; 0 when there is none.
  std::uint64_t oldest() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::uint64_t> on_their_way_;
};

}  // namespace vx
