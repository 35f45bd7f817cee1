/*
 * These tests pin the reader's conversions and its exact message wording. describe names a value
 * inside an error, and read_u32, read_u8, read_f64 and read_text take or refuse values by type and
 * range. A Record reads a struct from an object or from a positional array, with defaults and
 * required fields. parse reports bad text by kind, line and column. Messages are compared as whole
 * strings, so any change in json/read's wording fails here. The parse cases also require
 * Scanned::scan to refuse each text that parse refuses.
 */
#include "json/read.hpp"

#include <gtest/gtest.h>

#include <array>

#include "json/scan.hpp"

namespace vx::json {
namespace {

// Calls Value::parse directly rather than the Result-returning parse tested below, so every text
// passed to J must be valid JSON.
Value J(const char* text) { return Value::parse(text); }

// A JSON text, and the exact phrase describe must give for its parsed value.
struct DescribeCase {
  const char* json;
  const char* described;
};

TEST(Describe, NamesFoundValuesAsTheReaderDoes) {
  const DescribeCase cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"720", "integer `720`"},
      {"-1", "integer `-1`"},
      {"-0", "integer `0`"},
      {"720.5", "floating point `720.5`"},
      {"720.0", "floating point `720.0`"},
      {"7.2e2", "floating point `720.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"123.456", "floating point `123.456`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("a")", R"(string "a")"},
      {R"("say \"hi\"\\")", R"(string "say \"hi\"\\")"},
      {R"("a\nb\tc\u0001")", R"(string "a\nb\tc\u{1}")"},
      // C1 controls are escaped like the C0 ones; the letters around them are not.
      {R"("\u007f\u0080x\u009f\u00a0\u00e4")", "string \"\\u{7f}\\u{80}x\\u{9f}\u00a0\u00e4\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(J(c.json)), c.described) << c.json;
  // The smallest positive double is written in full as 0., then 323 zeros, then 5, which shows
  // that no exponent form is ever used.
  EXPECT_EQ(describe(J("5e-324")), "floating point `0." + std::string(323, '0') + "5`");
}

struct ReadCase {
  const char* json;
  // nullptr means the read must succeed; otherwise the exact message must match.
  const char* error;  // nullptr: reads
};

TEST(ReadU32, AcceptsOnlyWholeNumbersInRange) {
  // u32 takes 0 to 4294967295. Integers outside that range fail as "invalid value", while floating
  // values fail as "invalid type" even when they are whole ("720.0"). Strings are never converted.
  const ReadCase cases[] = {
      {"720", nullptr},
      {"0", nullptr},
      {"4294967295", nullptr},
      {"-0", nullptr},  // the parser holds it as a signed zero
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"720.0", "invalid type: floating point `720.0`, expected u32"},
      {"720.5", "invalid type: floating point `720.5`, expected u32"},
      {"7.2e2", "invalid type: floating point `720.0`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {R"("720")", R"(invalid type: string "720", expected u32)"},
  };
  for (const auto& c : cases) {
    auto r = read_u32(J(c.json));
    if (c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    }
  }
  EXPECT_EQ(*read_u32(J("720")), 720u);
  EXPECT_EQ(*read_u32(J("-0")), 0u);
}

// The u32 and u8 readers must go by the number's value, so an in-range signed holder reads and a
// negative one fails by value rather than by type.
TEST(ReadU32, JudgesValuesBuiltInCodeByTheirValueNotTheirSignedness) {
  // nlohmann holds an int built in code as a signed integer, like "-0" from the parser.
  EXPECT_EQ(*read_u32(Value(720)), 720u);
  EXPECT_EQ(*read_u8(Value(255)), 255u);
  EXPECT_EQ(read_u32(Value(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_u8(Value(256)).error(), "invalid value: integer `256`, expected u8");
  // A byte list built from signed Values reads like one parsed from text. A bad element's message
  // names that element.
  EXPECT_EQ(*read_value<std::vector<std::uint8_t>>(Value::array({Value(7), Value(0)})),
            (std::vector<std::uint8_t>{7, 0}));
  EXPECT_EQ(*read_value<std::vector<std::uint8_t>>(J("[1,-0,2]")),
            (std::vector<std::uint8_t>{1, 0, 2}));
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(Value::array({Value(1), Value(-3)})).error(),
            "invalid value: integer `-3`, expected u8");
}

TEST(ReadValues, NullIsRefusedByEveryKind) {
  const Value null;
  EXPECT_EQ(read_f64(null).error(), "invalid type: null, expected f64");
  EXPECT_EQ(read_bool(null).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_text(null).error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_u8(null).error(), "invalid type: null, expected u8");
  EXPECT_EQ(read_value<std::vector<std::string>>(null).error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(null).error(),
            "invalid type: null, expected a sequence");
  // An optional reads null as success holding nothing, unlike every plain kind above.
  EXPECT_FALSE(*read_value<std::optional<double>>(null));
}

TEST(ReadValues, F64TakesIntegersAndBytesAreSmallIntegers) {
  EXPECT_EQ(*read_f64(J("12")), 12.0);
  EXPECT_EQ(*read_f64(J("-3")), -3.0);
  EXPECT_EQ(*read_value<std::vector<std::uint8_t>>(J("[0,255,7]")),
            (std::vector<std::uint8_t>{0, 255, 7}));
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(J("[1,256]")).error(),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(J("[1,-1]")).error(),
            "invalid value: integer `-1`, expected u8");
  // A floating element fails by type even when it is whole, so "2.0" is refused for u8.
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(J("[1,2.0]")).error(),
            "invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(read_value<std::vector<std::string>>(J(R"(["a", 1])")).error(),
            "invalid type: integer `1`, expected a string");
}

// A record whose defaulted field stands before a required one, an optional field with a
// default, and an optional field without one.
struct Sample {
  std::string name;
  double scale = 1.0;
  std::uint32_t height = 0;
  std::optional<std::string> note;
  std::optional<bool> flag;

  // Builds the field table once. Each entry gives the key, its Absent rule and a member accessor,
  // and its position in the table is its index in the array form. The fields are name, scale
  // (Default), height, note (Default) and flag (MapOnly). The tests below show that a MapOnly
  // field may be left out of an object but not out of an array.
  static const Record<Sample>& record() {
    static constexpr std::array<Field<Sample>, 5> fields{{
        {"name", Absent::Required, member<&Sample::name>},
        {"scale", Absent::Default, member<&Sample::scale>},
        {"height", Absent::Required, member<&Sample::height>},
        {"note", Absent::Default, member<&Sample::note>},
        {"flag", Absent::MapOnly, member<&Sample::flag>},
    }};
    // This name appears in messages such as "expected struct Sample with 5 elements".
    static const Record<Sample> rec{"struct Sample", fields};
    return rec;
  }
};

struct OneField {
  double v = 0;
  // A one-field record checks that the length message uses the singular "element".
  static const Record<OneField>& record() {
    static constexpr std::array<Field<OneField>, 1> fields{{
        {"v", Absent::Required, member<&OneField::v>},
    }};
    static const Record<OneField> rec{"struct OneField", fields};
    return rec;
  }
};

TEST(Record, ReadsBothFormsWithTheRecordsMessages) {
  // Keys match exactly, so "Name" does not count. Unknown members are skipped however deep they
  // go. A present member's bad value is reported before any missing field. Because present keys
  // are read in byte order, "height" is read before "scale" and its -1 is what gets reported. null
  // fails for a Default field such as scale but reads for the optional note and flag. In array
  // form, the reported length is the index of the first missing field with no default, so ["a"]
  // gives 2. An extra element gives "expected fewer elements".
  const ReadCase cases[] = {
      {R"({"name":"a","height":720})", nullptr},
      {R"({"height":720,"name":"a","other":{"deep":[null]}})", nullptr},
      {R"({"Name":"a","height":720})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"height":720})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `height`"},
      // Present keys are read in byte order before anything is said about missing ones.
      {R"({"scale":"x"})", R"(invalid type: string "x", expected f64)"},
      {R"({"scale":"x","height":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","height":720,"scale":null})", "invalid type: null, expected f64"},
      {R"({"name":"a","height":720,"note":null,"flag":null})", nullptr},
      // The first missing field without a default is `height` at 2, not `scale` at 1.
      {R"(["a"])", "invalid length 2, expected struct Sample with 5 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      // The defaulted `scale` at position 1 does not save `height` at 2.
      {R"(["a", 2.0])", "invalid length 2, expected struct Sample with 5 elements"},
      {R"(["a", 2.0, 720, null])", "invalid length 4, expected struct Sample with 5 elements"},
      {R"(["a", 2.0, 720, null, true])", nullptr},
      {R"(["a", 2.0, 720, null, true, 6])", "invalid length 6, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Sample"},
      {"5", "invalid type: integer `5`, expected struct Sample"},
      {R"("s")", R"(invalid type: string "s", expected struct Sample)"},
  };
  for (const auto& c : cases) {
    auto r = read_value<Sample>(J(c.json));
    if (c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    }
  }
  // The same rule with one required field: [] reports length 0 and the singular "element".
  EXPECT_EQ(read_value<OneField>(J("[]")).error(),
            "invalid length 0, expected struct OneField with 1 element");
}

TEST(Record, FillsDefaultsAndKeepsTheLastOfRepeatedKeys) {
  // height appears twice and the later 720 wins. scale falls back to 1.0, and both optionals stay
  // empty.
  auto r = read_value<Sample>(J(R"({"name":"a","height":7,"height":720})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->scale, 1.0);
  EXPECT_EQ(r->height, 720u);
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->flag);
  // In array form the integer 3 fills the double scale, and each position fills the field at that
  // index.
  auto a = read_value<Sample>(J(R"(["b", 3, 5, "n", false])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->scale, 3.0);
  EXPECT_EQ(a->note, "n");
  EXPECT_EQ(a->flag, false);
}

TEST(Record, ListsOfRecordsStopAtTheFirstBadElement) {
  // The first element reads; the second lacks height. The message is that record's own, with no
  // element index.
  auto r = read_value<std::vector<Sample>>(J(R"([{"name":"a","height":1}, {"name":"b"}])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `height`");
}

TEST(Parse, KeepsTheLastDuplicateAndReportsBadText) {
  // parse returns a Result rather than throwing. Of the duplicates it keeps the last, and it
  // refuses both cut-off text and a byte that is not UTF-8 inside a string.
  auto v = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
  EXPECT_FALSE(parse("{"));
  EXPECT_FALSE(parse("\"\xff\""));
}

TEST(Parse, RefusesWithWhereTheTextWentWrongInItsOwnWords) {
  using namespace std::string_literals;
  // The message format is "<kind> at line L, column C". A NUL is an ordinary byte, so in
  // "{\"a\":1}\0garbage" the error is at the NUL, column 8, after seven bytes. In the key case, a
  // two-byte and a three-byte character count as one column each, so x sits at column 7 rather
  // than byte 10. End-of-text errors point one past the last character, so "{" reports column 2.
  // Range errors point to the number's first character: column 5 in "[0, 1e400]".
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      // a NUL is a byte like any other, never the end of the text
      {"{\"a\":1}\0garbage"s, "syntax error at line 1, column 8"},
      {"{\"a\":1}\0"s, "syntax error at line 1, column 8"},
      {"{\"a\":\"x\0y\"}"s, "syntax error at line 1, column 8"},
      {"{\"a\":\0}"s, "syntax error at line 1, column 6"},
      {"\0"s, "syntax error at line 1, column 1"},
      // syntax errors, lines counted by line feeds and columns in characters
      {"<html>", "syntax error at line 1, column 1"},
      {"not json", "syntax error at line 1, column 2"},
      {"{\n  \"version\": \"1.0\",\n}", "syntax error at line 3, column 1"},
      {"[1]\r\n]", "syntax error at line 2, column 1"},
      {"{\"\xc3\xa9\xe2\x82\xac\":x}", "syntax error at line 1, column 7"},
      {"[1,\n2,\n\"\\ude00\"]", "syntax error at line 3, column 2"},
      {"[\"\\ud83d\\u0041\"]", "syntax error at line 1, column 9"},
      {"\"\\x\"", "syntax error at line 1, column 3"},
      {"\xef\xbb\xbf{,}", "syntax error at line 1, column 2"},
      {"{} {}", "syntax error at line 1, column 4"},
      // the text ends before its value does
      {"", "unexpected end of text at line 1, column 1"},
      {" \n ", "unexpected end of text at line 2, column 2"},
      {"{", "unexpected end of text at line 1, column 2"},
      {"{\"a\":[1,", "unexpected end of text at line 1, column 9"},
      {"nul", "unexpected end of text at line 1, column 4"},
      {"\"\\u12", "unexpected end of text at line 1, column 6"},
      // bytes that are no UTF-8, inside a string or out
      {"\"\xff\"", "invalid UTF-8 at line 1, column 2"},
      {"\xff", "invalid UTF-8 at line 1, column 1"},
      {"[\"\xc3\"]", "invalid UTF-8 at line 1, column 3"},
      {"[\"\xed\xa0\x80\"]", "invalid UTF-8 at line 1, column 3"},
      {"\xef\xbb{}", "invalid UTF-8 at line 1, column 1"},
      // numbers that no double holds
      {"[0, 1e400]", "number out of range at line 1, column 5"},
      {"-1" + std::string(309, '0'), "number out of range at line 1, column 1"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the NULs and high bytes, so a failure shows which case it was.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto v = parse(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
    // The bridge's check refuses every one of them too.
    EXPECT_FALSE(Scanned::scan(c.text).has_value());
  }
  // These pass: a leading mark before the value, a NUL written as an escape (unlike a raw one),
  // and 1e308, which is still inside the double range.
  for (const std::string text : {"\xef\xbb\xbf[1]", " {\"a\": \"\\u0000\"} ", "1e308"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_TRUE(parse(text));
  }
}

}  // namespace
}  // namespace vx::json
