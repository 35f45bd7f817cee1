/*
 * Turns the exception being handled into a step's error text by rethrowing it and catching it by
 * type.
 */
#include "lib/escaped.hpp"

#include <exception>
#include <new>

#include "base/result.hpp"

namespace vx {

std::string escaped_exception_text(std::string_view step) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return step_error(step, "out of memory");
  } catch (...) {
    return step_error(step, "internal error");
  }
}

}  // namespace vx
