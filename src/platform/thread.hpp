#pragma once
// A thread whose stack size is chosen by the caller, for work that must not depend on the
// platform's default stack.
#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace vx::platform {

// Runs `body` on a new thread named `name` (at most 15 bytes are kept) with a stack of
// `stack_bytes`, and waits for it to end. Fails, without running `body`, with the system's
// text ("Resource temporarily unavailable (os error 11)") when the thread cannot be created.
Result<Null> run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                      std::move_only_function<void()> body);

}  // namespace vx::platform
