#pragma once
// Placeholder: the content-security policies, the local-file scope and the page switches.
#include <string>
#include <vector>

namespace vx::config {

struct SecuritySettings {
  std::string csp;
  std::string dev_csp;
  std::vector<std::string> asset_scope;   // glob patterns
  std::vector<std::string> capabilities;  // capability identifiers
};

}  // namespace vx::config
