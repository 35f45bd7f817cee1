/*
 * Gives tests an App with no window: its three folders are fixed at construction, emitted events
 * pile up in memory, and file dialogs answer from queues. A test queues answers before a command
 * opens a dialog, then reads back how many dialogs were shown and the last filter or default name.
 * Component states are kept by type and handed back through managed_state. There are two locks:
 * mutex_ guards events and managed states, and the dialogs' own mutex guards queues and counters,
 * so a dialog call never waits on emit.
 */
#pragma once
// An application handle without a window: fixed folders, events collected in memory, dialogs
// answered from a queue. Used by tests and benchmarks to drive every command through
// dispatch_command.
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "lib/app.hpp"

namespace vx {

class HeadlessApp : public App {
 public:
  struct Event {
    std::string name;
    json::Out payload;
  };

  HeadlessApp(std::filesystem::path data_dir, std::filesystem::path resource_dir,
              std::filesystem::path temp_dir)
      : data_(std::move(data_dir)), resources_(std::move(resource_dir)), temp_(std::move(temp_dir)) {}

  // An empty data path makes this fail with "unknown path" instead of returning a folder.
  Result<std::filesystem::path> app_data_dir() const override {
    if (data_.empty()) return fail("unknown path");
    return data_;
  }
  Result<std::filesystem::path> resource_dir() const override { return resources_; }
  std::filesystem::path temp_dir() const override { return temp_; }

  // The name and payload are copied in under the lock, so emit may be called from any command
  // thread.
  void emit(std::string_view event, const json::Out& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::string(event), payload});
  }

  // Returns a copy taken under the lock, so the caller can read it without holding the lock.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  platform::FileDialogs& dialogs() override { return dialogs_; }

  // Answers for the next dialogs, in order; an empty queue answers "cancelled".
  void queue_open_answer(std::optional<std::vector<platform::DialogEntry>> a) {
    std::lock_guard lock(dialogs_.mutex);
    // A nullopt answer is queued as a cancellation and is used up in its turn like any other
    // answer.
    dialogs_.open_answers.push_back(QueuedDialogs::queued(std::move(a)));
  }
  void queue_save_answer(std::optional<platform::DialogEntry> a) {
    std::lock_guard lock(dialogs_.mutex);
    dialogs_.save_answers.push_back(QueuedDialogs::queued(std::move(a)));
  }

  // Registers a component's state, as the framework does for the update component.
  template <class T>
  void put_managed(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    // A second call with the same T replaces the earlier state; the map's shared_ptr keeps it
    // alive.
    managed_[std::type_index(typeid(T))] = std::move(state);
  }

  platform::FileFilter last_filter() const {
    std::lock_guard lock(dialogs_.mutex);
    return dialogs_.last_filter;
  }
  std::string last_default_name() const {
    std::lock_guard lock(dialogs_.mutex);
    return dialogs_.last_default_name;
  }
  int dialogs_shown() const {
    std::lock_guard lock(dialogs_.mutex);
    return dialogs_.shown;
  }

 protected:
  // Returns a borrowed pointer into the map, or null when no state of that type was put. It stays
  // valid until put_managed replaces the entry.
  void* managed_state(std::type_index type) const override {
    std::lock_guard lock(mutex_);
    const auto it = managed_.find(type);
    return it == managed_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  // Stands in for the person at the dialog.
  struct QueuedDialogs final : platform::FileDialogs {
    std::optional<std::vector<platform::DialogEntry>> open_files(
        const platform::FileFilter& f) override {
      std::lock_guard lock(mutex);
      // Every call counts as shown, even when the queue is empty and the answer is a cancel.
      ++shown;
      last_filter = f;
      return next(open_answers);
    }
    std::optional<platform::DialogEntry> save_file(std::string_view default_name) override {
      std::lock_guard lock(mutex);
      ++shown;
      last_default_name = std::string(default_name);
      return next(save_answers);
    }
    // Kept unwrapped: g++ 12 misreads a moved std::optional<std::vector> as uninitialised.
    template <class T>
    struct Answer {
      bool cancelled = true;
      T value{};
    };
    template <class T>
    static Answer<T> queued(std::optional<T> a) {
      // With nullopt this gives the default Answer, whose cancelled is true, so next treats it as
      // a cancel.
      return a ? Answer<T>{false, std::move(*a)} : Answer<T>{};
    }
    template <class T>
    static std::optional<T> next(std::deque<Answer<T>>& answers) {
      // An empty queue answers the same as a cancelled entry.
      if (answers.empty()) return std::nullopt;
      Answer<T> a = std::move(answers.front());
      answers.pop_front();
      if (a.cancelled) return std::nullopt;
      return std::optional<T>(std::move(a.value));
    }

    mutable std::mutex mutex;
    std::deque<Answer<std::vector<platform::DialogEntry>>> open_answers;
    std::deque<Answer<platform::DialogEntry>> save_answers;
    platform::FileFilter last_filter;
    std::string last_default_name;
    int shown = 0;
  };

  std::filesystem::path data_, resources_, temp_;
  // Mutable so that const readers such as events() and managed_state can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  QueuedDialogs dialogs_;
};

}  // namespace vx
