#pragma once
// An application handle without a window: fixed folders, events collected in memory, dialogs
// answered from a queue. Used by tests and benchmarks to drive every command through
// dispatch_command.
#include <deque>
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

  Result<std::filesystem::path> app_data_dir() const override {
    if (data_.empty()) return fail("unknown path");
    return data_;
  }
  Result<std::filesystem::path> resource_dir() const override { return resources_; }
  std::filesystem::path temp_dir() const override { return temp_; }

  void emit(std::string_view event, const json::Out& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::string(event), payload});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Answers for the next dialogs, in order; an empty queue answers "cancelled".
  void queue_open_answer(std::optional<std::vector<std::filesystem::path>> a) {
    std::lock_guard lock(mutex_);
    open_answers_.push_back(a ? OpenAnswer{false, std::move(*a)} : OpenAnswer{true, {}});
  }
  void queue_save_answer(std::optional<std::filesystem::path> a) {
    std::lock_guard lock(mutex_);
    save_answers_.push_back(std::move(a));
  }

  std::optional<std::vector<std::filesystem::path>> show_open_dialog(const FileFilter& f) override {
    std::lock_guard lock(mutex_);
    last_filter_ = f;
    if (open_answers_.empty()) return std::nullopt;
    OpenAnswer a = std::move(open_answers_.front());
    open_answers_.pop_front();
    if (a.cancelled) return std::nullopt;
    return std::move(a.files);
  }
  std::optional<std::filesystem::path> show_save_dialog(std::string_view default_name) override {
    std::lock_guard lock(mutex_);
    last_default_name_ = std::string(default_name);
    if (save_answers_.empty()) return std::nullopt;
    auto a = std::move(save_answers_.front());
    save_answers_.pop_front();
    return a;
  }

  FileFilter last_filter() const {
    std::lock_guard lock(mutex_);
    return last_filter_;
  }
  std::string last_default_name() const {
    std::lock_guard lock(mutex_);
    return last_default_name_;
  }

 private:
  std::filesystem::path data_, resources_, temp_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  struct OpenAnswer {
    bool cancelled;
    std::vector<std::filesystem::path> files;
  };
  std::deque<OpenAnswer> open_answers_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  FileFilter last_filter_;
  std::string last_default_name_;
};

}  // namespace vx
