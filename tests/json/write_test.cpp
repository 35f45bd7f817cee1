/*
 * These tests check the writer. to_out turns a value into an Out tree and dump writes it
 * compactly. A type joins through a to_json overload and keeps the member order given there;
 * non-finite doubles and empty optionals become null, and a byte that is not UTF-8 is replaced
 * rather than failing the write. quote_string and reply_text must match dump byte for byte.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vx::json {
namespace {

struct Pair {
  std::string zeta;
  double alpha;
  std::optional<double> maybe;
};
void to_json(Out& j, const Pair& p) {
  // Members are listed with zeta before alpha, so the expected text shows that the listed order is
  // kept rather than sorted.
  j = Out{{"zeta", p.zeta}, {"alpha", p.alpha}, {"maybe", to_out(p.maybe)}};
}

TEST(Write, KeepsDeclarationOrderAndWritesNonFiniteAndAbsentAsNull) {
  EXPECT_EQ(dump(to_out(Pair{"z", 1.5, std::nullopt})), R"({"zeta":"z","alpha":1.5,"maybe":null})");
  EXPECT_EQ(dump(to_out(Pair{"z", std::numeric_limits<double>::infinity(), NAN})),
            R"({"zeta":"z","alpha":null,"maybe":null})");
  EXPECT_EQ(dump(to_out(Null{})), "null");
  EXPECT_EQ(dump(to_out(std::optional<std::string>{})), "null");
  EXPECT_EQ(dump(to_out(std::vector<bool>{true, false})), "[true,false]");
}

TEST(Write, ReplacesInvalidUtf8InsteadOfFailing) {
  // The bad byte becomes a three-byte replacement sequence, and the bytes around it are kept.
  EXPECT_EQ(dump(to_out(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

// The direct writer of string answers must give the general writer's text byte for byte.
TEST(Write, QuotedStringsMatchTheGeneralWriter) {
  // The cases cover every control byte class, DEL, truncated, overlong and out-of-range sequences,
  // and a 70000-character text that ends in a quote and control bytes.
  const std::string cases[] = {
      "",
      "plain",
      "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC \xF4\x8F\xBF\xBF",
      "\"quoted\" back\\slash /slash",
      std::string("\x00\x01\x08\x09\x0A\x0B\x0C\x0D\x1F\x7F", 10),
      "tail escape\n",
      "\ttab first",
      "bad \xFF byte",
      "overlong \xC0\x80 and surrogate \xED\xA0\x80",
      "cut \xE2\x80",
      "past the top \xF4\x90\x80\x80",
      std::string(70000, 'x') + "\"" + std::string(3, '\x01'),
  };
  for (const auto& s : cases) {
    EXPECT_EQ(quote_string(s), dump(Out(s))) << s.substr(0, 40);
    EXPECT_EQ(reply_text(std::optional<std::string>(s)), dump(Out(s)));
  }
  EXPECT_EQ(reply_text(std::optional<std::string>()), "null");
}

}  // namespace
}  // namespace vx::json
