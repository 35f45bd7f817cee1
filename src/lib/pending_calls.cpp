/*
 * Keeps the arrival numbers of calls whose replies have not answered in an ordered set under one
 * mutex, so its smallest member is the oldest.
 */
#include "lib/pending_calls.hpp"

namespace vx {

Reply PendingCalls::arrived(std::uint64_t seq, Reply reply) {
  if (seq == 0) return reply;
  {
    std::lock_guard lock(mutex_);
    on_their_way_.insert(seq);
  }
  // The number leaves the set when the wrapped reply answers; a second erase from the body changes
  // nothing.
  return answered_then(std::move(reply), [this, seq] { registered(seq); });
}

void PendingCalls::registered(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  on_their_way_.erase(seq);
}

std::uint64_t PendingCalls::oldest() const {
  std::lock_guard lock(mutex_);
  return on_their_way_.empty() ? 0 : *on_their_way_.begin();
}

}  // namespace vx
