/*
 * Runs a callable on a new thread with the requested stack size and thread name, then blocks until
 * it returns, so the caller sees an ordinary call on a different stack.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <string>

#include "platform/fs.hpp"

namespace vx::platform {

namespace {

struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<Start*>(arg);
  // Best effort: the name only helps whoever reads a crash report or `ps -L`.
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

Result<Null> run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                      std::move_only_function<void()> body) {
  // Cut to 15 bytes: Linux thread names hold 15 bytes plus the terminator, and a longer one makes
  // pthread_setname_np fail.
  Start start{std::string(name.substr(0, 15)), std::move(body)};
  pthread_attr_t attr;
  if (int e = ::pthread_attr_init(&attr); e != 0) return fail(os_error_text(e));
  int e = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // The thread reads `start` from this frame; the join below keeps it alive until thread_main
  // returns.
  if (e == 0) e = ::pthread_create(&thread, &attr, &thread_main, &start);
  ::pthread_attr_destroy(&attr);
  if (e != 0) return fail(os_error_text(e));
  ::pthread_join(thread, nullptr);
  return Null{};
}

}  // namespace vx::platform
