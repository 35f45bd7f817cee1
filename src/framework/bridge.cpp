/*
 * Draws the per-run seal and checks request headers against it, takes the command name out of a
 * bridge address, turns a call's body into a binary or JSON payload after bounding its depth, and
 * builds the reply and preflight responses with their CORS headers. The only shared state is the
 * seal, computed once and then read by sealed.
 */
#include "framework/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <random>

#include "base/text.hpp"

namespace vx::framework {

namespace {

std::string lower(std::string_view s) { return text::ascii_lower(s); }

// Keeps only the media type before any ';', trims spaces and tabs at both ends and compares
// case-insensitively, so " Application/Octet-Stream ; x=1" counts as bytes.
bool is_bytes_type(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return lower(media) == bytes_type;
}

// With no origin no CORS header is added; Vary makes caches keep answers for different origins
// apart.
void allow_origin(BridgeResponse& r, std::string_view origin) {
  if (origin.empty()) return;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  r.headers.emplace_back("Vary", "Origin");
}

std::string invalid_args(std::string_view command, std::string_view why) {
  std::string s = "invalid args for command `";
  s.append(command).append("`: ").append(why);
  return s;
}

}  // namespace

const std::string& bridge_seal() {
  // A function-local static is initialised once, on the first call, even when first calls race, so
  // every later check sees the same value; four draws of eight hex digits, low nibble first, make
  // its 32 digits.
  static const std::string seal = [] {
    std::random_device random;  // the system's entropy, never a seeded sequence
    constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (int word = 0; word < 4; ++word)
      for (unsigned v = random(), i = 0; i < 8; ++i, v >>= 4) s += digits[v & 15];
    return s;
  }();
  return seal;
}

bool sealed(std::string_view header_value) {
  const std::string& seal = bridge_seal();
  // Any other length fails at once; the seal's length is a fixed 32 in every run, so this says
  // nothing about its digits.
  if (header_value.size() != seal.size()) return false;
  // Every digit compared, so the time taken does not tell how many matched.
  unsigned differ = 0;
  for (std::size_t i = 0; i < seal.size(); ++i)
    differ |= static_cast<unsigned char>(header_value[i] ^ seal[i]);
  return differ == 0;
}

std::string unsealed_refusal(std::string_view command) {
  std::string s = "command `";
  s.append(command).append(
      "` was not called through window.__VEXA__.core.invoke: the bridge does not read the body "
      "of a page's own request, which may be a Blob that the web view cannot hand over");
  return s;
}

std::string body_too_large(std::string_view command) {
  // Shifting right by 20 turns bytes into MiB: 256 << 20 gives back 256.
  return invalid_args(command, "the call's body is larger than the " +
                                   std::to_string(max_body_bytes >> 20) + " MiB limit");
}

// Only brackets outside strings count, and a backslash skips the next character so an escaped
// quote does not end a string. A closer at depth 0 is ignored, so depth never goes below zero. For
// "[[1]]" with limit 1 the second '[' makes depth 2 and returns true.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> command_name(std::string_view uri) {
  if (!uri.starts_with(ipc_base)) return std::nullopt;
  uri.remove_prefix(ipc_base.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  return text::percent_decode(uri);
}

Result<Payload> call_payload(std::string_view command, std::string_view content_type,
                             std::string body) {
  // Tested before emptiness, so an empty octet-stream body is empty bytes, not null.
  if (is_bytes_type(content_type)) return Payload::binary(std::move(body));
  if (body.empty()) return Payload{json::Value(nullptr)};
  // The depth first: nothing below may recurse on page data without a bound.
  if (nested_deeper_than(body, max_nesting))
    return fail(invalid_args(command, "the arguments are not valid JSON: nested deeper than " +
                                          std::to_string(max_nesting) + " levels"));
  // Checked whole here; each argument is read from its own text when it is bound.
  auto text = json::Scanned::scan(std::move(body));
  if (!text) return fail(invalid_args(command, "the arguments are not valid JSON"));
  return Payload{std::move(*text)};
}

BridgeResponse reply_response(bool ok, std::string body, std::string_view origin) {
  BridgeResponse r;
  r.status = ok ? 200 : 400;
  r.content_type = ok ? "application/json" : "text/plain";
  r.body = std::move(body);
  allow_origin(r, origin);
  // Added to every reply, with or without an origin.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

BridgeResponse preflight_response(std::string_view origin) {
  BridgeResponse r;
  r.status = 204;
  r.content_type = "text/plain";
  allow_origin(r, origin);
  // The allowed headers name seal_header, so a preflighted sealed POST is let through.
  if (!origin.empty()) {
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           "Content-Type, " + std::string(seal_header));
  }
  return r;
}

}  // namespace vx::framework
