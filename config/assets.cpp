/*
 * Serves the application's own origin from the compiled-in asset table. A request address becomes
 * an ordered list of candidate keys; each key is looked up and its Brotli stream decoded, and the
 * first that decodes answers. HTML answers also pass through the page policy, which receives the
 * global hash sources followed by that page's own. Candidates are normalised by as_key, so they
 * match the stored keys only when those use the same "/a/b" form.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "config/policy/csp.hpp"
#include "base/text.hpp"

namespace vx::config {
namespace {

// "a//b/" -> "/a/b": a leading "/" and single "/" between the parts.
std::string as_key(std::string_view path) {
  // Only the non-empty parts between slashes are kept, which drops repeated, leading and trailing
  // slashes. Example: "a//b/" gives parts "a", "", "b", "" and the key "/a/b". An empty or
  // all-slash path becomes "/".
  std::string key;
  std::size_t start = 0;
  // The loop runs while start <= size so that the last part, which has no slash after it, is still
  // taken.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) key.append("/").append(path.substr(start, end - start));
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::vector<CspHash> AssetCspHashes::page_hashes(std::string_view key) const {
  // Global hashes come first, so every page carries them even without an entry of its own.
  std::vector<CspHash> out = global;
  if (auto it = inline_hashes.find(std::string(key)); it != inline_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> assets, AssetCspHashes hashes)
    : assets_(std::move(assets)), hashes_(std::move(hashes)) {}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  // A linear scan with exact comparison, so keys must already be in as_key form.
  for (const auto& a : assets_)
    if (a.key == key) return &a;
  return nullptr;
}

std::optional<std::string> EmbeddedAssetTable::decompressed(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // The buffer starts at the compressed size (at least 64 bytes) and doubles whenever the decoder
  // asks for more room. written keeps the filled length across rounds, because avail_out only
  // counts the bytes still free.
  std::string out(std::max<std::size_t>(asset->compressed.size(), 64), '\0');
  std::size_t written = 0;
  const std::uint8_t* next_in = asset->compressed.data();
  std::size_t avail_in = asset->compressed.size();
  for (;;) {
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                      &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the end of the stream mean the asset is not what was stored.
      if (avail_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the stream ends early
  }
}

std::string_view mime_type(std::string_view key) {
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  return "application/octet-stream";
}

std::vector<std::string> lookup_candidates(std::string_view request) {
  if (request.starts_with(app_origin)) request.remove_prefix(app_origin.size());
  request = request.substr(0, request.find_first_of("?#"));
  if (request.ends_with('/')) request.remove_suffix(1);
  std::string path = text::utf8_lossy(text::percent_decode(request));
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  std::vector<std::string> out;
  for (const std::string& c : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = as_key(c);
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
  }
  return out;
}

ServedPage served_policy(std::string page, std::span<const CspHash> hashes,
                         const SecuritySettings& security) {
  return complete_page_policy(std::move(page), hashes, security);
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table,
                                       const SecuritySettings& security, std::string_view request) {
  for (const auto& key : lookup_candidates(request)) {
    auto body = table.decompressed(key);
    if (!body) continue;  // absent, or a stream that does not decode: try the next candidate
    ServedAsset out{key, mime_type(key), std::move(*body), std::nullopt};
    // Only keys ending in ".html" go through the page policy, which rewrites the body and may set
    // the header. Other assets keep their decoded bytes and carry no policy header.
    if (key.ends_with(".html")) {
      const auto hashes = table.csp_hashes().page_hashes(key);
      auto page = served_policy(std::move(out.body), hashes, security);
      out.body = std::move(page.body);
      out.content_security_policy = std::move(page.content_security_policy);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace vx::config
