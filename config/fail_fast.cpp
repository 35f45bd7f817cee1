// Only the global allocation function knows the size of a failed request, hence the
// replacement; outside a FailFastScope it behaves as the standard one does. It lives in the
// same object as FailFastScope, so every program that builds the context links it.
#include "config/fail_fast.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

thread_local bool fail_fast = false;

[[noreturn]] void allocation_failed(std::size_t size) {
  // Nothing may allocate from here on: the line is assembled on the stack.
  constexpr std::string_view head = "memory allocation of ";
  constexpr std::string_view tail = " bytes failed\n";
  char line[96];
  std::size_t n = 0;
  for (char c : head) line[n++] = c;
  n = static_cast<std::size_t>(std::to_chars(line + n, line + sizeof line, size).ptr - line);
  for (char c : tail) line[n++] = c;
  std::fwrite(line, 1, n, stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void* operator new(std::size_t size) {
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    if (fail_fast) allocation_failed(size);
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vx::config {

FailFastScope::FailFastScope() { fail_fast = true; }
FailFastScope::~FailFastScope() { fail_fast = false; }

}  // namespace vx::config
