#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "config/policy/csp.hpp"

namespace vx::config {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Replaces each ill-formed UTF-8 sequence (its maximal subpart) by U+FFFD.
std::string valid_utf8(std::string_view in) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(in[i++]);
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) { need = 2; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) { need = 2; hi = 0x9F; }
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) { need = 3; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) { need = 3; hi = 0x8F; }
    else {
      out.append(replacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < in.size(); ++j) {
      const auto c = static_cast<unsigned char>(in[i + j]);
      const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (j == need + 1) {
      out.append(in.substr(i, need + 1));
    } else {
      out.append(replacement);
    }
    i += j;
  }
  return out;
}

// "a//b/" -> "/a/b": a leading "/" and single "/" between the parts.
std::string as_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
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
  std::vector<CspHash> out = global;
  if (auto it = inline_hashes.find(std::string(key)); it != inline_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> assets, AssetCspHashes hashes)
    : assets_(std::move(assets)), hashes_(std::move(hashes)) {}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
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
  std::string path = valid_utf8(percent_decode(request));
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
