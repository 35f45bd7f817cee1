/*
 * Implements the header's fuzzer: a splitmix64 generator, edge-case numbers, token text, byte and
 * JSON-tree mutators, and the loop that feeds generated inputs to a check. drive reads the budget
 * once and seeds a single Rng from the seed mixed with the target's name. Every input is drawn
 * from that one Rng, so input i depends on all the draws before it, and the same seed replays the
 * same sequence. mutate_json collects the tree's nodes again before each edit, so each edit picks
 * from the tree as the previous edit left it.
 */
#include "fuzz/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace vx::fuzz {

// Each call adds a fixed increment to the state and scrambles the sum with two xor-shift-multiply
// rounds, so consecutive states give unrelated outputs.
std::uint64_t Rng::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

// Returns nothing for an unset or empty variable and for text that is not wholly an unsigned
// decimal, e.g. "12x", "-3" or a value past 64 bits, so a typo falls back to the default rather
// than to a partial number.
std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = text + std::char_traits<char>::length(text);
  if (auto [p, ec] = std::from_chars(text, end, n); ec != std::errc() || p != end) return std::nullopt;
  return n;
}

constexpr std::uint64_t kSeed = 20240611;

// Xors in each byte and multiplies, so two target names give different streams under the same
// seed.
std::uint64_t name_hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

Budget budget(std::size_t runs) {
  return Budget{env_number("VX_FUZZ_SEED").value_or(kSeed),
                static_cast<std::size_t>(env_number("VX_FUZZ_RUNS").value_or(runs))};
}

std::span<const double> edge_numbers() {
  using L = std::numeric_limits<double>;
  // The element count in the type must match the list: extra initialisers fail to compile, and
  // missing ones would silently become 0.0.
  static constexpr std::array<double, 31> kEdges{
      0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 0.001, 0.01, 0.0100001, 0.02, 1.0 / 30, 1.0 / 24, 0.0001,
      60.0, 60.5, 200.0, 255.0, 256.0, 4294967295.0, 4294967296.0, -2147483648.0,
      9223372036854775807.0, 1e18, 1e300, -1e300, L::max(), L::lowest(), L::min(),
      L::denorm_min(), 39.85, 1e-9};
  return kEdges;
}

double some_number(Rng& rng) {
  // Four equally likely cases: an edge value, an integer in [-2, 17], a real in [-4, 16), or a
  // two-decimal value in [0, 9.99].
  switch (rng.below(4)) {
    case 0: return rng.pick(edge_numbers());
    case 1: return static_cast<double>(rng.below(20)) - 2;
    case 2: return (rng.unit() - 0.2) * 20;
    default: return static_cast<double>(rng.below(1000)) / 100;
  }
}

std::string random_text(Rng& rng, std::span<const std::string_view> alphabet,
                        std::size_t max_tokens) {
  std::string out;
  // The count is in [0, max_tokens], so an empty result is possible; one token in eight is a
  // single arbitrary byte instead of an alphabet entry.
  const std::size_t n = rng.below(max_tokens + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (rng.one_in(8))
      out += static_cast<char>(rng.below(256));
    else
      out += rng.pick(alphabet);
  }
  return out;
}

std::string mutate_bytes(Rng& rng, std::string text, std::span<const std::string_view> alphabet,
                         std::string_view donor) {
  const std::size_t edits = 1 + rng.below(4);
  for (std::size_t e = 0; e < edits; ++e) {
    // `at` may equal the size, so inserts can append; for a 3-byte text `at` is 0..3 and `len` is
    // 1..min(16, 4), that is 1..4.
    const std::size_t at = rng.below(text.size() + 1);
    const std::size_t len = 1 + rng.below(std::min<std::size_t>(16, text.size() + 1));
    switch (rng.below(6)) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(text[at] ^ (1u << rng.below(8)));
        break;
      case 1:
        if (at < text.size()) text[at] = static_cast<char>(rng.below(256));
        break;
      case 2: text.insert(at, rng.pick(alphabet)); break;
      // `at` is clamped to the size, and erase removes only what lies before the end, so a long
      // `len` just shortens the tail.
      case 3: text.erase(std::min(at, text.size()), len); break;
      case 4:
        // Copies up to `len` bytes from `at` and inserts them just before themselves; substr stops
        // at the end of the text.
        if (at < text.size()) text.insert(at, text.substr(at, len));
        break;
      default:
        // Overwrites 0..len bytes at `at` with up to `len` bytes of the donor taken from a random
        // offset, so the text can grow, shrink or keep its size.
        if (!donor.empty()) {
          const std::size_t from = rng.below(donor.size());
          text.replace(std::min(at, text.size()), rng.below(len + 1), donor.substr(from, len));
        }
        break;
    }
  }
  return text;
}

namespace {

void collect(json::Value& v, std::vector<json::Value*>& nodes) {
  nodes.push_back(&v);
  if (v.is_structured())
    for (auto& child : v) collect(child, nodes);
}

json::Value some_string(Rng& rng) {
  static constexpr std::array<std::string_view, 12> kStrings{
      "", "'", "\\", "[0:v]", "a;b,c", "fade", "mosaic", "/tmp/x.mp4", "relative.mp4",
      "\xE2\x80\x94 \xF0\x9F\x98\x80", "%{pts}", "ease-in-out"};
  if (rng.one_in(8)) return std::string(rng.below(2000), "x'\\:["[rng.below(5)]);
  return std::string(rng.pick(std::span<const std::string_view>(kStrings)));
}

// Case 5 copies a random existing node, possibly the whole root or an ancestor of the slot being
// filled, so the tree can grow by whole subtrees.
json::Value some_value(Rng& rng, std::span<json::Value* const> nodes) {
  switch (rng.below(6)) {
    case 0: return nullptr;
    case 1: return rng.one_in(2);
    case 2: return some_number(rng);
    case 3: return some_string(rng);
    case 4: return json::Value::array();
    default: return *nodes[rng.below(nodes.size())];
  }
}

}  // namespace

void mutate_json(Rng& rng, json::Value& root) {
  const std::size_t edits = 1 + rng.below(3);
  for (std::size_t e = 0; e < edits; ++e) {
    std::vector<json::Value*> nodes;
    collect(root, nodes);
    // Any node, the root included, can be chosen, so a single edit may replace the whole document.
    json::Value& v = *nodes[rng.below(nodes.size())];
    if (v.is_number()) {
      v = rng.one_in(4) ? some_value(rng, nodes) : json::Value(some_number(rng));
    } else if (v.is_string()) {
      v = rng.one_in(4) ? some_value(rng, nodes) : some_string(rng);
    } else if (v.is_boolean() || v.is_null()) {
      v = some_value(rng, nodes);
    } else if (v.is_array()) {
      // An empty array, or one time in four, is emptied or replaced by another value; otherwise it
      // gains 0 to 3 copies of one of its elements, or 200 copies one time in four.
      if (v.empty() || rng.one_in(4)) {
        v = rng.one_in(2) ? json::Value::array() : some_value(rng, nodes);
      } else {
        // Past the piece limit now and then.
        const json::Value first = v[rng.below(v.size())];
        // `first` is a copy and not a reference, because each push_back grows `v` and could move
        // the element being copied.
        const std::size_t more = rng.one_in(4) ? 200 : rng.below(4);
        for (std::size_t i = 0; i < more; ++i) v.push_back(first);
      }
    } else if (!v.empty() && !rng.one_in(3)) {
      auto it = v.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng.below(v.size())));
      // The key is copied out before erase, since erasing ends the life of the iterator's element.
      const std::string key = it.key();
      v.erase(key);
    } else {
      v["unknown" + std::to_string(rng.below(3))] = some_value(rng, nodes);
    }
  }
}

std::string dump(const json::Value& v) {
  // An indent of -1 gives one line; ensure_ascii false keeps valid non-ASCII bytes as they are.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void drive(const char* target, std::size_t runs,
           const std::function<std::string(Rng&, std::size_t)>& make,
           const std::function<std::optional<std::string>(const std::string&)>& check) {
  const Budget b = budget(runs);
  // The failure message reports the seed, so a failing run can be repeated exactly through
  // VX_FUZZ_SEED.
  Rng rng(b.seed ^ name_hash(target));
  const char* last = std::getenv("VX_FUZZ_LAST");
  for (std::size_t i = 0; i < b.runs; ++i) {
    const std::string input = make(rng, i);
    // The input is written, replacing the previous one, before the check runs, so if the check
    // kills the process the file holds the input that did it.
    if (last && *last) std::ofstream(last, std::ios::binary | std::ios::trunc) << input;
    if (auto failure = check(input)) {
      ADD_FAILURE() << target << ", input " << i << " of seed " << b.seed << ": " << *failure
                    << "\n" << quoted(input);
      return;
    }
  }
}

// The bytes 'a', 0x01, '7' become "a\x01""7": the closing "" ends the escape so the '7' is not
// read as another hex digit.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Octal would swallow a following digit; a hex escape is closed by splitting the literal.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      out += "\"\"";
    }
  }
  return out + "\"";
}

}  // namespace vx::fuzz
