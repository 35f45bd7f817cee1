#pragma once
// What a call answers when its body lets an exception out. The exception's own text is a
// library's (nlohmann's, the standard library's) and never reaches a page.
#include <string>
#include <string_view>

namespace vx {

// "{step}: out of memory" for std::bad_alloc, "{step}: internal error" for anything else.
// Only from inside a catch block: it looks at the exception being handled.
std::string escaped_exception_text(std::string_view step);

}  // namespace vx
