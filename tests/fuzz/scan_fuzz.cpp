// The bridge's JSON checks on any body: the nesting bound and the one-pass scanner agree with
// the JSON reader on what is JSON, how deep it nests, what each member holds and what each
// member reads to.
#include <gtest/gtest.h>

#include <array>

#include "framework/bridge.hpp"
#include "fuzz/driver.hpp"
#include "json/scan.hpp"

namespace vx::json {
namespace {

// Seed bodies. The first kBodies.size() cases return them as they stand, and later cases mutate a
// random one of them. Between them they hold JSON inside a string member, escapes, a repeated key
// with one spelling escaped, an empty key, a top-level array and numbers beyond a byte.
const std::array<std::string_view, 7> kBodies{
    R"({"path":"/home/u/My Project/edit.json","json":"{\"tracks\":[1,2],\"name\":\"a\\\"b\"}"})",
    R"({"key":"api-token","value":"s3cr\u00e9t \ud83d\ude00"})",
    R"({"name":"take 1.webm","bytes":[0,1,127,128,255,-0,256,1.5,1e2]})",
    R"({"manifest":{"version":1,"output":{"path":"/o.mp4","width":64,"height":36,"fps":10},"durationSec":1,"video":[]}})",
    "\xEF\xBB\xBF{\"inputPath\":\"/m\xC3\xA9\x64ia/a.mov\",\"totalSec\":12.5,\"height\":720}",
    R"({"key":"a","key":"b","\u006bey":["last",{"deep":[[[[]]]]}],"":null})",
    R"([{"a":1},"x",-0.0e+5,true,false,null])",
};

// Fragments handed to fuzz::mutate_bytes and fuzz::random_text. They include lone structural
// characters, a bare quote and backslash, partial literals such as "nul", number pieces and escape
// sequences, so that edits break texts at token edges.
constexpr std::array<std::string_view, 34> kTokens{
    "{", "}", "[", "]", ",", ":", "\"", "\\", "\"a\"", "\"key\"", "\"bytes\"", "0", "-", ".",
    "e", "E+", "1", "255", "256", "1e309", "true", "false", "null", "nul", " ", "\t", "\n",
    "\\u0000", "\\ud83d", "\\ude00", "\\u00e9", "\xEF\xBB\xBF", "\xC3\xA9", "\xF0\x9F\x98\x80"};

// A valid JSON value of any shape, with white space and escapes in every place they may go.
void random_value(fuzz::Rng& rng, std::string& out, int depth) {
  // The empty choice lets tokens touch with no white space between them.
  static constexpr std::array<std::string_view, 4> kSpace{"", " ", "\n\t", "\r "};
  const auto space = [&] { out += rng.pick(std::span<const std::string_view>(kSpace)); };
  space();
  // Past depth 6 only kinds 0 to 3 are drawn, and all of them are scalars, so the recursion ends.
  // For example, at depth 7 below(4) can never reach the array or object cases.
  const std::size_t kind = depth > 6 ? rng.below(4) : rng.below(6);
  switch (kind) {
    // The two coin flips give null half the time and true or false a quarter of the time each.
    case 0: out += rng.one_in(2) ? "null" : rng.one_in(2) ? "true" : "false"; break;
    case 1: {
      // Edge numbers: negative zero, 255 and 256 on either side of the byte bound, a fraction, an
      // exponent, an exponent too small for any double, and 2^64, one past the largest unsigned
      // 64-bit integer.
      static constexpr std::array<std::string_view, 10> kNumbers{
          "0", "-0", "255", "256", "-1", "1.5", "1e2", "1E-400", "18446744073709551616", "-12.5e+3"};
      out += rng.pick(std::span<const std::string_view>(kNumbers));
      break;
    }
    case 2: out += std::to_string(rng.below(300)); break;
    case 3: {
      // Zero to three of these pieces go between the quotes, so empty strings occur along with
      // escaped quotes, surrogate pairs and raw multi-byte text.
      static constexpr std::array<std::string_view, 9> kPieces{
          "a", "key", "bytes", "\\\"", "\\\\", "\\u006b", "\\ud83d\\ude00", "\xC3\xA9", "\\n"};
      out += '"';
      for (std::size_t n = rng.below(4); n > 0; --n) out += rng.pick(std::span<const std::string_view>(kPieces));
      out += '"';
      break;
    }
    case 4:
      out += '[';
      // Zero to four elements, with a comma only before the second and later ones, so the array
      // stays valid JSON.
      for (std::size_t n = rng.below(5), i = 0; i < n; ++i) {
        if (i) out += ',';
        random_value(rng, out, depth + 1);
      }
      // Space before the closer puts white space inside empty arrays too, as in "[ ]".
      space();
      out += ']';
      break;
    default:
      out += '{';
      for (std::size_t n = rng.below(5), i = 0; i < n; ++i) {
        if (i) out += ',';
        space();
        // "key" appears both plainly and with an escape, so lookup must unescape before comparing
        // and must keep the last occurrence. The empty key and the escaped quote test the edges of
        // key matching.
        static constexpr std::array<std::string_view, 6> kKeys{"\"key\"", "\"k\\u0065y\"", "\"bytes\"",
                                                               "\"\"", "\"a\\\"b\"", "\"json\""};
        out += rng.pick(std::span<const std::string_view>(kKeys));
        space();
        out += ':';
        random_value(rng, out, depth + 1);
      }
      space();
      out += '}';
  }
  space();
}

// The deepest nesting in the text, members that a later one of the same key replaces included.
struct Depth : nlohmann::json_sax<Value> {
  // now counts the containers open at the current point; most is the largest value now has
  // reached.
  std::size_t now = 0, most = 0;
  bool open() {
    // The pre-increment counts the container being opened. "[]" gives 1, "[[1]]" gives 2, and a
    // bare scalar gives 0.
    most = std::max(most, ++now);
    return true;
  }
  bool close() {
    --now;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Returning false stops the walk. check calls depth_of only on text the reader accepted.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// The SAX walk sees every container in the text, including those under a key that a later
// duplicate replaces. The parsed Value drops those, so it could understate the depth.
std::size_t depth_of(std::string_view text) {
  Depth d;
  Value::sax_parse(text, &d);
  return d.most;
}

// Reads the member as T twice, once from its raw text and once from the parsed value. It passes
// only when both succeed with equal values or both fail with the same message. Otherwise it
// returns a line naming both outcomes.
template <class T>
std::optional<std::string> same_reading(std::string_view text, const Value& value, const char* what) {
  const Result<T> ours = read_value_text<T>(text);
  const Result<T> theirs = read_value<T>(value);
  if (ours.has_value() != theirs.has_value() || (ours && *ours != *theirs) ||
      (!ours && ours.error() != theirs.error()))
    return std::string("the ") + what + " reads differently from its text: " +
           (ours ? "a value" : ours.error()) + " / " + (theirs ? "a value" : theirs.error());
  return std::nullopt;
}

std::optional<std::string> check(const std::string& text) {
  const std::optional<Scanned> scanned = Scanned::scan(text);
  // The reader stops at a NUL byte as at the end of the text, so it takes "null\0" for null;
  // no JSON text holds one, and the scan refuses it.
  const bool accepted = Value::accept(text) && text.find('\0') == std::string::npos;
  // The scan must accept exactly the texts that the reader accepts once raw NUL bytes are ruled
  // out.
  if (scanned.has_value() != accepted)
    return std::string(accepted ? "the reader accepts what the scan refuses" : "the scan accepts what the reader refuses");
  auto payload = framework::call_payload("probe_media", "application/json", text);
  if (!accepted) {
    // Any non-empty body that is not JSON must be refused by call_payload. An empty body is not
    // checked here.
    if (payload && !text.empty()) return "a body that is not JSON was admitted";
    return std::nullopt;
  }
  const Value value = Value::parse(text);
  const std::size_t depth = depth_of(text);
  // For "[[1]]", with depth 2, the expected verdicts are: limit 0 true, 1 true, 3 false, 2 false
  // and 3 false. The values depth and depth + 1 pin the exact boundary.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, depth, depth + 1})
    if (framework::nested_deeper_than(text, limit) != (depth > limit))
      return "nesting of " + std::to_string(depth) + " judged wrongly against " + std::to_string(limit);
  // The payload is admitted exactly when the depth is within framework::max_nesting.
  if (payload.has_value() != (depth <= framework::max_nesting)) return "the payload's verdict is wrong";
  if (Value::parse(scanned->text()) != value) return "the text without its mark reads differently";
  if (scanned->is_object() != value.is_object()) return "the object test differs";
  if (!value.is_object()) return std::nullopt;
  // items() gives each key once, with its last value. member(key) must therefore return the text
  // of the last occurrence, and that text must parse to the same value and read the same as text
  // and as a byte list.
  for (const auto& [key, member_value] : value.items()) {
    const auto member = scanned->member(key);
    if (!member) return "member \"" + key + "\" not found";
    if (Value::parse(*member) != member_value) return "member \"" + key + "\" holds another value";
    if (auto bad = same_reading<std::string>(*member, member_value, "text")) return bad;
    if (auto bad = same_reading<std::vector<std::uint8_t>>(*member, member_value, "byte list")) return bad;
    // Looking up the key with one byte appended must find nothing, which catches a lookup that
    // matches on a prefix.
    if (scanned->member(key + "\x01")) return "a member that is not there was found";
  }
  return std::nullopt;
}

TEST(Fuzz, BridgeBodies) {
  // The first kBodies.size() indexes give the seeds unchanged. After that, i % 4 picks the kind of
  // case. 0 gives a fresh valid value, mutated half the time. 1 gives a token soup. 2 gives a
  // bracket run one time in eight and otherwise falls through. 3 mutates a random seed. For
  // example, i = 10 takes case 2.
  auto make = [](fuzz::Rng& rng, std::size_t i) -> std::string {
    if (i < kBodies.size()) return std::string(kBodies[i]);
    std::string base;
    if (i % 4 == 0) random_value(rng, base, 0);
    else base = std::string(kBodies[rng.below(kBodies.size())]);
    switch (i % 4) {
      case 0: return rng.one_in(2) ? base : fuzz::mutate_bytes(rng, base, kTokens, kBodies[0]);
      case 1: return fuzz::random_text(rng, kTokens, 30);
      case 2:
        if (rng.one_in(8)) {
          // Around the nesting bound.
          const std::size_t n = framework::max_nesting - 2 + rng.below(5);
          return std::string(n, '[') + (rng.one_in(2) ? "1" : "") + std::string(n, ']');
        }
        [[fallthrough]];
      default: return fuzz::mutate_bytes(rng, base, kTokens, kBodies[rng.below(kBodies.size())]);
    }
  };
  // Runs make and check under the name "bridge" with a case count of 10000.
  fuzz::drive("bridge", 10000, make, check);
}

}  // namespace
}  // namespace vx::json
