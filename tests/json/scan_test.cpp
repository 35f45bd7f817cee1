// Arguments read straight from their JSON text: the check accepts what the JSON reader
// accepts, members resolve as in the reader's object, and each argument reads to the same value
// or the same reader message as through the parsed value.
#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vx::json {
namespace {

// The reference verdict on whether a text is JSON.
bool reader_accepts(std::string_view text) { return Value::accept(text); }

TEST(Scan, AcceptsExactlyWhatTheReaderAccepts) {
  // Each text is checked only for agreement between the scan and the reader, not against a fixed
  // verdict. The groups and their comments describe what the reader is expected to do with each.
  const std::vector<std::string> cases = {
      // values of every kind, and whitespace around them
      "{}", "[]", " \t\r\n{} \n", "null", "true", "false", "0", "-0", "12", "-12.5e+3", "1E-2",
      "\"\"", "[[],{}]", R"({"a":[1,{"b":null}],"c":"d"})", "[1,2 ,3 , 4]", "[ -1 , 0.5 ]",
      // strings: escapes, surrogate pairs, UTF-8 at its edges, DEL
      R"("\" \\ \/ \b \f \n \r \t \u00e9 \u0000")", R"("\ud83d\ude00")", "\"\xc2\x80\xdf\xbf\"",
      "\"\xe0\xa0\x80\xef\xbf\xbf\"", "\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"", "\"\x7f\"",
      // a byte-order mark is skipped at the very start only
      "\xef\xbb\xbf{}", " \xef\xbb\xbf{}", "\xef\xbb{}", "\xef\xbb\xbf",
      // not JSON
      "", " ", "{", "}", "[", "]", "[1,]", "[,1]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}",
      "{\"a\" 1}", "[1 2]", "[0,-0-1]", "[1,2 3]", "01", "-", "-a", "1.", ".5", "1e", "1e+", "+1",
      "0x10", "1true", "tru", "truex", "nul", "NaN", "Infinity", "[1]x", "{} {}", "'a'", "\"a",
      "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", R"("\ud83d")", R"("\ud83dx")", R"("\ud83d\u0041")",
      R"("\ude00")", "\"\x01\"", "\"\n\"", "\"\x80\"", "\"\xc1\xbf\"", "\"\xc2\"", "\"\xe0\x80\x80\"",
      "\"\xed\xa0\x80\"", "\"\xf0\x80\x80\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"",
      "\"\xff\"", std::string("[1,\0]", 5),
      // numbers beyond a double are refused, tiny ones are zero
      "1e308", "1e309", "-1.5E999", "[0.1e-999]", "1" + std::string(308, '0'),
      "1" + std::string(309, '0'), "-1" + std::string(309, '0') + ".5", std::string("\"a\0\"", 4), "/*c*/1", "[1]//",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(Scanned::scan(text).has_value(), reader_accepts(text));
  }
}

TEST(Scan, AgreesWithTheReaderOnMutatedTexts) {
  // Small edits of valid texts land on every branch of the grammar, valid and not.
  const std::vector<std::string> seeds = {
      R"({"bytes":[0,12,255,-0,1.5e3],"ext":"webm","n":{"k":[true,false,null]}})",
      R"({"json":"a\"b\\c\u00e9\ud83d\ude00 \u2028","key":"\u006b"})",
      "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",-12.5E+07,[[]],{}]",
  };
  // The alphabet mixes grammar characters, pieces of the literals, white space, control bytes and
  // high bytes, so edits produce both syntax errors and broken UTF-8.
  const std::string alphabet = "{}[]\",:\\/-+.eE0123456789 truefalsnu\t\n\x01\x7f\x80\xbf\xc3\xed\xf0\xf4\xff";
  // A fixed seed makes every run edit the same texts, so a failure can be reproduced.
  std::mt19937 rng(15);
  int accepted = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Erasures can empty the text, and rng() % text.size() needs a non-zero size, so the loop
    // stops on an empty text.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1); break;
      }
    }
    const bool ours = Scanned::scan(text).has_value();
    accepted += ours;
    ASSERT_EQ(ours, reader_accepts(text)) << testing::PrintToString(text);
  }
  // If nearly every edit made bad text, agreement would be trivial. At least 1000 accepted texts
  // keep the valid paths exercised.
  EXPECT_GT(accepted, 1000) << "the edits should leave valid texts too";
}

TEST(Scan, NestingOfAnyDepthIsCheckedWithoutRecursion) {
  // A depth of 200000 on both sides. The unclosed run must fail, and a member whose value nests
  // that deep must still be found.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(Scanned::scan(deep).has_value());
  EXPECT_FALSE(Scanned::scan(std::string(200000, '[')).has_value());
  EXPECT_TRUE(Scanned::scan("{\"a\":" + deep + "}")->member("a").has_value());
}

TEST(Scan, MembersResolveAsInTheReadersObject) {
  auto s = Scanned::scan(R"( { "key" : "a", "n":1.5, "\u006bey":"b", "k\"q": [1, 2] ,"":{} } )");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->is_object());
  EXPECT_EQ(s->member("key"), R"("b")") << "the last occurrence, compared unescaped";
  EXPECT_EQ(s->member("n"), "1.5");
  EXPECT_EQ(s->member("k\"q"), "[1, 2]");
  EXPECT_EQ(s->member(""), "{}");
  // Matching is exact, with no case folding and no trimming of the requested key.
  EXPECT_FALSE(s->member("Key"));
  EXPECT_FALSE(s->member("key "));

  // A top-level value that is not an object has no members, even when it is a string equal to the
  // key. Its text() still parses to the same value.
  for (const char* other : {"[1,2]", "null", "\"key\"", "3"}) {
    auto v = Scanned::scan(other);
    ASSERT_TRUE(v) << other;
    EXPECT_FALSE(v->is_object());
    EXPECT_FALSE(v->member("key")) << other;
    EXPECT_EQ(Value::parse(v->text()), Value::parse(other));
  }
  // text() drops the leading mark and keeps the rest as it is.
  EXPECT_EQ(Scanned::scan("\xef\xbb\xbf{\"a\":1}")->text(), "{\"a\":1}");
}

// What the reader makes of the same value parsed.
template <class T>
Result<T> through_value(std::string_view text) {
  return read_value<T>(Value::parse(text));
}

TEST(ReadValueText, TextsUnescapeAsTheReaderDoes) {
  // Every escape form, surrogate pairs, an escaped NUL and raw multi-byte text must unescape to
  // the same bytes that the parsed value holds.
  for (std::string_view text :
       {R"("")", R"("plain")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20ac\ud83d\ude00")",
        R"("nul \u0000 inside")", "\"\xc3\xa9 raw \xf0\x9f\x98\x80\"", R"("\u002F\uFFFF\uDBFF\uDFFF")"}) {
    SCOPED_TRACE(text);
    auto ours = read_value_text<std::string>(text);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, *through_value<std::string>(text));
  }
  // For non-strings the message must match the reader's exactly, including how the value is
  // described.
  for (std::string_view text : {"null", "1", "-1.5", "true", "[]", "{}", R"(["a"])"}) {
    SCOPED_TRACE(text);
    auto ours = read_value_text<std::string>(text);
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error(), through_value<std::string>(text).error());
  }
}

TEST(ReadValueText, ByteListsReadInOnePassWithTheReadersMessages) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::string_view text;
    // An empty bytes means the read must fail with error; otherwise error is unused.
    std::optional<Bytes> bytes;
    std::string_view error;
  };
  // 2555 is still an integer and fails by value. 99999999999999999999 is past the unsigned 64-bit
  // range, so it is held as a floating value and fails by type. Nested arrays and objects are
  // described as sequence and map.
  const Case cases[] = {
      {"[]", Bytes{}, ""},
      {"[ ]", Bytes{}, ""},
      {"[0,1,9,10,99,100,199,200,254,255]", Bytes{0, 1, 9, 10, 99, 100, 199, 200, 254, 255}, ""},
      {"[ 7 ,\n8\t, 9 ]", Bytes{7, 8, 9}, ""},
      {"[-0,0]", Bytes{0, 0}, ""},
      {"[1,256]", std::nullopt, "invalid value: integer `256`, expected u8"},
      {"[2555]", std::nullopt, "invalid value: integer `2555`, expected u8"},
      {"[1,-1]", std::nullopt, "invalid value: integer `-1`, expected u8"},
      {"[99999999999999999999]", std::nullopt,
       "invalid type: floating point `100000000000000000000.0`, expected u8"},
      {"[1.5]", std::nullopt, "invalid type: floating point `1.5`, expected u8"},
      {"[1.0]", std::nullopt, "invalid type: floating point `1.0`, expected u8"},
      {"[1e2]", std::nullopt, "invalid type: floating point `100.0`, expected u8"},
      {"[0,\"a\"]", std::nullopt, "invalid type: string \"a\", expected u8"},
      {"[null]", std::nullopt, "invalid type: null, expected u8"},
      {"[true]", std::nullopt, "invalid type: boolean `true`, expected u8"},
      {"[1,[2]]", std::nullopt, "invalid type: sequence, expected u8"},
      {"[{\"a\":[1]}]", std::nullopt, "invalid type: map, expected u8"},
      // the first bad element decides
      {"[300,\"x\",1.5]", std::nullopt, "invalid value: integer `300`, expected u8"},
      {"{\"0\":1}", std::nullopt, "invalid type: map, expected a sequence"},
      {"\"\\u0001\"", std::nullopt, "invalid type: string \"\\u{1}\", expected a sequence"},
      {"null", std::nullopt, "invalid type: null, expected a sequence"},
      {"12", std::nullopt, "invalid type: integer `12`, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case is first confirmed to be JSON the scan accepts, so any failure below lies in
    // reading, not in syntax.
    ASSERT_TRUE(Scanned::scan(std::string(c.text)));
    auto ours = read_value_text<Bytes>(c.text);
    auto theirs = through_value<Bytes>(c.text);
    if (c.bytes) {
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_EQ(*ours, *c.bytes);
      EXPECT_EQ(*ours, *theirs);
    } else {
      ASSERT_FALSE(ours);
      EXPECT_EQ(ours.error(), c.error);
      EXPECT_EQ(ours.error(), theirs.error());
    }
  }
}

TEST(ReadValueText, OtherTypesReadAsTheirParsedValue) {
  // Types other than strings and byte lists read through their parsed value, so the results and
  // messages are those of read_value.
  EXPECT_EQ(*read_value_text<double>("12"), 12.0);
  EXPECT_EQ(*read_value_text<std::uint32_t>("720"), 720u);
  EXPECT_EQ(read_value_text<std::uint32_t>("720.5").error(),
            "invalid type: floating point `720.5`, expected u32");
  EXPECT_EQ(*read_value_text<std::vector<std::string>>(R"(["a","\u00e9"])"),
            (std::vector<std::string>{"a", "\xc3\xa9"}));
}

}  // namespace
}  // namespace vx::json
