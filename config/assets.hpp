#pragma once
// The boot page's assets, compressed with Brotli into the executable, their content-security
// hash sources, and the lookup that answers every request of the application's own origin.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/origins.hpp"
#include "config/policy/csp.hpp"
#include "config/policy/security.hpp"

namespace vx::config {

struct EmbeddedAsset {
  std::string_view key;                      // "/index.html", "/boot.js"
  std::span<const std::uint8_t> compressed;  // Brotli stream, read-only data of the program
};

struct AssetCspHashes {
  std::vector<CspHash> global;                                // "/boot.js": one script hash
  std::map<std::string, std::vector<CspHash>> inline_hashes;  // per page key; "/index.html": none

  // The hash sources that apply to the page `key`: the global ones, then the page's own.
  std::vector<CspHash> page_hashes(std::string_view key) const;
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  EmbeddedAssetTable(std::vector<EmbeddedAsset> assets, AssetCspHashes hashes);

  // Exact key lookup; nullptr when absent.
  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes of `key`; absent when there is no such asset or its stream is bad.
  std::optional<std::string> decompressed(std::string_view key) const;

  std::span<const EmbeddedAsset> assets() const { return assets_; }
  const AssetCspHashes& csp_hashes() const { return hashes_; }

 private:
  std::vector<EmbeddedAsset> assets_;
  AssetCspHashes hashes_;
};

// The table the build compiled in ("/index.html", "/boot.js", with the hash of boot.js).
EmbeddedAssetTable compiled_assets();

// "html" -> "text/html", "js" -> "text/javascript"; "application/octet-stream" otherwise.
// Bare MIME types: WebKit refuses a script whose type carries "; charset=".
std::string_view mime_type(std::string_view key);

// The candidate keys of a request, in the order they are tried: the address after the origin
// (path with query/fragment, or the full "vexa://localhost/..." address) is cut at "?"/"#",
// loses one trailing "/", is percent-decoded (bad UTF-8 becomes U+FFFD), loses one leading "/".
std::vector<std::string> lookup_candidates(std::string_view request);

// The policy handling of one served HTML page: its nonce placeholders replaced by fresh
// nonces, and the completed shipped policy as the header (none when `security.csp` is absent).
ServedPage served_policy(std::string page, std::span<const CspHash> hashes,
                         const SecuritySettings& security);

struct ServedAsset {
  std::string key;        // the asset that answered
  std::string_view mime;  // bare MIME type for the response
  std::string body;
  std::optional<std::string> content_security_policy;
};

// Answers one request of the application's own origin. Absent only when no candidate can be
// served at all, which the compiled-in table (it always has "/index.html") never leaves open.
std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table,
                                       const SecuritySettings& security, std::string_view request);

}  // namespace vx::config
