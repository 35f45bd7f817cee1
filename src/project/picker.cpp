#include "project/picker.hpp"

namespace vx::project {

Result<json::Out> pick_media(App&) { return fail("the media picker is not available yet"); }

}  // namespace vx::project
