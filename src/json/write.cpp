#include "json/write.hpp"

namespace vx::json {

std::string dump(const Out& v) {
  // nlohmann writes non-finite floats as null; `replace` turns invalid UTF-8 into U+FFFD.
  return v.dump(-1, ' ', false, Out::error_handler_t::replace);
}

}  // namespace vx::json
