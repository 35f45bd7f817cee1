#pragma once
// While a FailFastScope is alive on a thread, an allocation of that thread that the machine
// cannot satisfy writes "memory allocation of {} bytes failed" to stderr and aborts the
// process at once; elsewhere allocation fails as usual (new handler, then std::bad_alloc).

namespace vx::config {

class FailFastScope {
 public:
  FailFastScope();
  ~FailFastScope();
  FailFastScope(const FailFastScope&) = delete;
  FailFastScope& operator=(const FailFastScope&) = delete;
};

}  // namespace vx::config
