#pragma once
// A process-wide job state behind one lock. A body that fails while holding the lock leaves it
// poisoned; later users get the state's error text instead of the state.
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > entered_) owner_.poisoned_ = true;
    }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& g) : owner_(g), hold_(g.mutex_), entered_(std::uncaught_exceptions()) {}
    Guarded& owner_;
    std::lock_guard<std::mutex> hold_;
    int entered_;
  };

  explicit Guarded(std::string_view poisoned_text) : poisoned_text_(poisoned_text) {}

  // Runs `f` on the state under the lock; the poisoned text when a former holder failed.
  template <class F>
  auto with(F&& f) -> Result<decltype(f(std::declval<T&>()))> {
    using R = decltype(f(std::declval<T&>()));
    Lock lock(*this);
    if (poisoned_) return fail(std::string(poisoned_text_));
    if constexpr (std::is_void_v<R>) {
      f(*lock);
      return {};
    } else {
      return f(*lock);
    }
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
  std::string_view poisoned_text_;
};

}  // namespace vx
