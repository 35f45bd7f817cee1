#pragma once
// A process-wide job state behind one lock. A body that fails while holding the lock leaves it
// poisoned; later users get the state's error text instead of the state.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace vx {

// How long a new job waits for a cancelled one that still holds its place (its child being
// ended, its files removed) before it is refused as if that one still ran. A cancel answers at
// once, so the page's retry right behind it would otherwise meet the job it has just ended.
inline constexpr std::chrono::seconds kCanceledLetGo{10};

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > entered_) owner_.poisoned_ = true;
      // Whoever waits for the state to change looks again.
      owner_.changed_.notify_all();
    }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& g) : owner_(g), hold_(g.mutex_), entered_(std::uncaught_exceptions()) {}
    Guarded& owner_;
    std::unique_lock<std::mutex> hold_;
    int entered_;
  };

  explicit Guarded(std::string_view poisoned_text) : poisoned_text_(poisoned_text) {}

  // Runs `f` on the state under the lock; the poisoned text when a former holder failed.
  template <class F>
  auto with(F&& f) -> Result<decltype(f(std::declval<T&>()))> {
    Lock lock(*this);
    return run(lock, std::forward<F>(f));
  }

  // The same once `ready(state)` holds, or once `limit` has passed without it, when `f` finds
  // the state as it then is. Each use of the state that ends wakes the wait to look again.
  template <class Ready, class F>
  auto with_when(Ready&& ready, std::chrono::milliseconds limit, F&& f)
      -> Result<decltype(f(std::declval<T&>()))> {
    Lock lock(*this);
    changed_.wait_for(lock.hold_, limit,
                      [&] { return poisoned_ || ready(std::as_const(value_)); });
    return run(lock, std::forward<F>(f));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  template <class F>
  auto run(Lock& lock, F&& f) -> Result<decltype(f(std::declval<T&>()))> {
    using R = decltype(f(std::declval<T&>()));
    if (poisoned_) return fail(std::string(poisoned_text_));
    if constexpr (std::is_void_v<R>) {
      f(*lock);
      return {};
    } else {
      return f(*lock);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  T value_{};
  bool poisoned_ = false;
  std::string_view poisoned_text_;
};

}  // namespace vx
