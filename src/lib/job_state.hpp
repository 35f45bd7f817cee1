#pragma once
// The two process-wide job states, each behind one lock. A body that fails while holding the
// lock leaves it poisoned; later users get the state's error text instead of the state.
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/process.hpp"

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

// One export at a time: `busy` from the moment its call has bound its arguments until its
// reply. The cancel mark is that export's own, cleared when the next one claims the state.
struct ExportState {
  bool busy = false;
  platform::ChildHandle child;  // the running export child, if any
  bool canceled = false;
};

// One running proxy job, registered as soon as its call has bound its arguments, so that a
// cancel counts even before FFmpeg has started. The cancel mark is the job's own: every job of
// a cancelled key answers `canceled`, and a cancel that finds no job leaves nothing behind.
struct ProxyJob {
  std::string key;
  std::string output;           // the proxy file name it writes; no two running jobs share one
  platform::ChildHandle child;  // empty until FFmpeg has started
  bool canceled = false;
};

struct ProxyState {
  std::map<std::uint64_t, ProxyJob> jobs;  // by job id
  std::uint64_t next_id = 1;
};

struct ExportProc : Guarded<ExportState> {
  ExportProc() : Guarded("export state poisoned") {}
};

struct ProxyProcs : Guarded<ProxyState> {
  ProxyProcs() : Guarded("proxy state poisoned") {}
};

}  // namespace vx
