#include "project/secure.hpp"

namespace vx::project {

namespace {
Unexpected not_yet() { return fail("the secure store is not available yet"); }
}  // namespace

Result<std::optional<std::string>> secure_get(std::string) { return not_yet(); }
Result<Null> secure_set(std::string, std::string) { return not_yet(); }
Result<Null> secure_delete(std::string) { return not_yet(); }

}  // namespace vx::project
