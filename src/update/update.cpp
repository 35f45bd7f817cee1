#include "update/update.hpp"

namespace vx::update {

namespace {
Unexpected not_yet() { return fail("self-update is not available yet"); }
}  // namespace

Result<json::Out> update_check(App&) { return not_yet(); }
Result<Null> update_install(App&) { return not_yet(); }

}  // namespace vx::update
