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
  EXPECT_EQ(dump(to_out(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace vx::json
