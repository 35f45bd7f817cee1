#pragma once
// Placeholder: the manifests and resolved grants that the command gate consults.

namespace vx::config {

struct AccessAuthority {};

}  // namespace vx::config
