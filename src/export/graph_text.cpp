/*
 * Writes numbers and expressions in the form FFmpeg filter graphs take, and fills templates with
 * them. Doubles go through std::to_chars in fixed notation into a stack buffer, so no exponent
 * appears and a zero never carries a minus. Rounding and doubling saturate rather than overflow.
 */
#include "export/graph_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace vx::exporter {

namespace {

// A fixed-form double needs at most ~310 integer digits plus the fraction.
constexpr std::size_t kNumberBuffer = 512;

// "-0", "-0.000": a value that reads as zero carries no sign.
void drop_negative_zero(std::string& s) {
  // Only a '-' followed by nothing but zeros and points is cleared: '-0.001' keeps its sign
  // because the 1 ends the scan.
  if (s.empty() || s[0] != '-') return;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i] != '0' && s[i] != '.') return;
  s.erase(0, 1);
}

void escape_into(std::string& out, std::string_view text, std::string_view specials) {
  for (char c : text) {
    if (specials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

}  // namespace

std::string fixed(double v, int decimals) {
  char buf[kNumberBuffer];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "0";
  std::string s(buf, end);
  drop_negative_zero(s);
  return s;
}

std::string shortest(double v) {
  char buf[kNumberBuffer];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  std::string s(buf, end);
  drop_negative_zero(s);
  return s;
}

std::string integer(std::int64_t v) { return std::to_string(v); }
std::string integer(std::uint64_t v) { return std::to_string(v); }

std::int64_t round_whole(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double limit = 9223372036854775808.0;
  // At or beyond plus or minus 2^63, infinities included, the result saturates, so the cast below
  // only sees values inside the range.
  if (r >= limit) return std::numeric_limits<std::int64_t>::max();
  if (r <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

namespace {

std::int64_t doubled(std::int64_t n) {
  // Clamping to half the range first keeps n * 2 from overflowing: INT64_MAX comes out as
  // 9223372036854775806.
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max() / 2;
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min() / 2;
  if (n > hi) n = hi;
  if (n < lo) n = lo;
  return n * 2;
}

}  // namespace

std::int64_t even_pixels(double half) {
  const std::int64_t v = doubled(round_whole(half));
  // Doubled values are even, so this lifts 0 and negatives to 2: a half of 0.4 rounds to 0 and
  // gives 2, and a half of 1.6 gives 4.
  return v < 3 ? 2 : v;
}

std::int64_t even_offset(double half) {
  const std::int64_t v = doubled(round_whole(half));
  return v < 0 ? 0 : v;
}

std::string anim_value_expr(double a, double b, std::string_view e) {
  // Ends within 1e-9 of each other give a plain constant. Otherwise a=1 and b=3 write as
  // (1.000000+2.000000*(e)).
  if (std::fabs(b - a) < 1e-9) return fixed(a, 6);
  return fill("({}+{}*({}))", {fixed(a, 6), fixed(b - a, 6), e});
}

std::string easing_expr(std::string_view easing, std::string_view progress) {
  // The commas inside pow are written with a backslash, so the graph parser does not split the
  // filter at them.
  if (easing == "ease-in") return fill("pow(({})\\,3)", {progress});
  if (easing == "ease-out") return fill("(1-pow(1-({})\\,3))", {progress});
  // At progress 0.5 both branches meet: 4*0.125 and 1-1/2 are each 0.5.
  if (easing == "ease-in-out")
    return fill("if(lt(({0})\\,0.5)\\,4*pow(({0})\\,3)\\,1-pow(2-2*({0})\\,3)/2)", {progress});
  return std::string(progress);
}

std::string quote_filter_text(std::string_view text) {
  // The option parser splits at ':' and trims white space; the graph parser splits at
  // '[' ']' ',' ';' and trims too. Both treat '\' and '\'' as escape and quote.
  static constexpr std::string_view option_level = "\\': \t\n\r";
  static constexpr std::string_view graph_level = "\\'[],; \t\n\r";
  // The option pass runs first, and its output is escaped again. So 'a:b' becomes 'a\:b' and then
  // 'a\\:b', since at the graph level only the backslash of that pair is special.
  std::string once;
  once.reserve(text.size() + 8);
  escape_into(once, text, option_level);
  std::string twice;
  twice.reserve(once.size() + 8);
  escape_into(twice, once, graph_level);
  return twice;
}

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  // '{N}' picks value N without moving the counter of '{}', so fill("{1}{}{}", {a, b}) gives b a
  // b. An index past the values writes nothing, and a '{' that is not closed by '}' after its
  // digits is copied as text.
  const std::string_view* vals = values.begin();
  const std::size_t count = values.size();
  std::size_t total = tmpl.size();
  for (auto v : values) total += v.size();
  std::string out;
  out.reserve(total);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c == '{') {
      std::size_t j = i + 1;
      std::size_t n = 0;
      bool numbered = false;
      while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
        n = n * 10 + static_cast<std::size_t>(tmpl[j] - '0');
        numbered = true;
        ++j;
      }
      if (j < tmpl.size() && tmpl[j] == '}') {
        const std::size_t k = numbered ? n : next++;
        if (k < count) out.append(vals[k]);
        i = j;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace vx::exporter
