#pragma once
// The application's own origin, the command bridge and the local-file protocol on this
// platform: the one table of schemes that the policies, the gate, the bridge, the backend and the
// page script are built from. Includes nothing else, so every part of the tree may read it.
#include <string_view>

namespace vx::config {

inline constexpr std::string_view own_scheme = "vexa";
inline constexpr std::string_view bridge_scheme = "ipc";
inline constexpr std::string_view asset_scheme = "asset";

// Each scheme's origin: the scheme on the host "localhost".
inline constexpr std::string_view app_origin = "vexa://localhost";
inline constexpr std::string_view bridge_origin = "ipc://localhost";
inline constexpr std::string_view asset_origin = "asset://localhost";

struct SchemeRow {
  std::string_view scheme;
  std::string_view origin;
};
inline constexpr SchemeRow schemes[] = {
    {own_scheme, app_origin}, {bridge_scheme, bridge_origin}, {asset_scheme, asset_origin}};

consteval bool origins_agree() {
  for (const SchemeRow& row : schemes)
    if (row.origin != std::string(row.scheme) + "://localhost") return false;
  return true;
}
static_assert(origins_agree());

// The addresses a link or the shell may hand to the desktop's default handler: web, mail and
// phone addresses, never a local program or file.
inline constexpr std::string_view launchable_prefixes[] = {"https://", "http://", "mailto:",
                                                           "tel:"};
constexpr bool launchable_address(std::string_view address) {
  for (std::string_view prefix : launchable_prefixes)
    if (address.starts_with(prefix)) return true;
  return false;
}

}  // namespace vx::config
