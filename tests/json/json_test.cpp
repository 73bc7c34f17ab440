/*
 * Checks the project's JSON layer. json::parse reports line and column on errors, enforces a
 * nesting limit, checks UTF-8, and keeps numbers as their written text when a plain value would
 * not print back the same. json::equal compares objects as maps and numbers across kinds.
 * print_pretty has a fixed layout and float format, and PrettyWriter builds the same text either
 * whole or through a sink. The helpers parse_ok and pretty record a failure with EXPECT and return
 * an empty result, so one bad case does not stop the rest of a test.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

json::Value parse_ok(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text << ": " << v.error().message;
    return v.ok() ? *v : json::Value();
}

std::string pretty(const json::Value& v) {
    auto text = json::print_pretty(v);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
}

// Balanced array brackets, depth deep: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A leading byte-order mark is refused rather than skipped, and the error points at its first
// byte.
TEST(JsonParse, RefusesByteOrderMarkAtFirstColumn) {
    auto v = json::parse("\xEF\xBB\xBF{}");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().line, 1u);
    EXPECT_EQ(v.error().column, 1u);
}

TEST(JsonParse, NestingLimitIs128Levels) {
    EXPECT_TRUE(json::parse(nested(128)).ok());
    // An object counts as a level, so one object around 127 arrays reaches exactly 128.
    EXPECT_TRUE(json::parse("{\"a\":" + nested(127) + "}").ok());

    auto deep = json::parse("\n " + nested(129));
    ASSERT_FALSE(deep.ok());
    // The space after the newline is column 1, so the k-th bracket stands at column k + 1.
    EXPECT_EQ(deep.error().line, 2u);
    EXPECT_EQ(deep.error().column, 130u);  // the 129th bracket

    // A bracket inside a string does not count as nesting.
    auto with_text = json::parse("[\"[{\"," + nested(128) + "]");
    // The prefix ["[{", fills columns 1 to 6 and opens one real level. The 128 brackets that
    // follow reach level 129 at column 6 + 128 = 134.
    ASSERT_FALSE(with_text.ok());
    EXPECT_EQ(with_text.error().column, 134u);
}

TEST(JsonParse, VeryDeepInputIsAnErrorNotACrash) {
    std::string text(1'000'000, '[');
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok());
    // Parsing stops where the limit is passed, at column 129, instead of descending through a
    // million levels.
    EXPECT_EQ(v.error().column, 129u);
}

TEST(JsonParse, RefusesInvalidUtf8WithItsPosition) {
    auto v = json::parse("{\n  \"a\": \"x\xC3\x28\"\n}");
    ASSERT_FALSE(v.ok());
    // The broken sequence's lead byte is at column 10: two spaces, four characters for "a":, a
    // space, the opening quote, then x.
    EXPECT_EQ(v.error().line, 2u);
    EXPECT_EQ(v.error().column, 10u);
    EXPECT_FALSE(json::parse("\"\xED\xA0\x80\"").ok());  // an encoded surrogate
    EXPECT_FALSE(json::parse("\"\xC0\xAF\"").ok());      // an overlong form
    // Well-formed four-byte and three-byte sequences pass.
    EXPECT_TRUE(json::parse("\"\xF0\x9F\x98\x80 \xE2\x82\xAC\"").ok());
}

TEST(JsonParse, NumbersBeyondADoubleAreKeptAsWritten) {
    const std::string nines(400, '9');
    const std::string text = "[1.5, 1e400, 2.5e0, 123456789012345678901234567890, -1E+999, \"1e400\", {\"k\": " +
                             nines + "}, 0.5, 1e-400, 7]";
    // Numbers a double cannot hold are kept as their written text, which number_text_of returns. A
    // string with the same characters stays a string, and pretty printing gives every number back
    // as written.
    auto v = parse_ok(text);
    EXPECT_EQ(json::number_text_of(v[1]), "1e400");
    EXPECT_EQ(json::number_text_of(v[4]), "-1E+999");
    EXPECT_EQ(json::number_text_of(v[6]["k"]), nines);
    EXPECT_EQ(v[5], "1e400");
    EXPECT_EQ(v[7], 0.5);
    EXPECT_EQ(v[9], 7);
    EXPECT_EQ(pretty(v), "[\n  1.5,\n  1e400,\n  2.5e0,\n  123456789012345678901234567890,\n  -1E+999,\n"
                         "  \"1e400\",\n  {\n    \"k\": " + nines + "\n  },\n  0.5,\n  1e-400,\n  7\n]");
    // Every other error is found where it stands, and told as it is told with
    // a number a double holds in their place.
    for (std::string bad : {"[1e400 2]", "[1e400,\n 1.e5]", "{\"a\": 1e400,}", "[1e400, tru]", "[1e400, 1e400",
                            "{1e400: 1}", "[1e400, -]"}) {
        std::string finite = bad;
        // Changing the third character of each "1e400" gives "1e300", the same input with finite
        // numbers; the loop ends once no "1e400" is left.
        for (auto at = finite.find("1e400"); at != std::string::npos; at = finite.find("1e400")) finite[at + 2] = '3';
        auto got = json::parse(bad);
        auto want = json::parse(finite);
        ASSERT_FALSE(got.ok()) << bad;
        ASSERT_FALSE(want.ok()) << finite;
        // Messages, lines and columns must all match, so a number kept as text never shifts where
        // or how a later error is reported.
        EXPECT_EQ(got.error().message, want.error().message) << bad;
        EXPECT_EQ(got.error().line, want.error().line) << bad;
        EXPECT_EQ(got.error().column, want.error().column) << bad;
    }
}

TEST(JsonParse, ErrorTextLeavesOutTheOffendingToken) {
    std::string text = "{\"a\": \"" + std::string(1'000'000, 'x');
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok());
    // The unterminated string holds a million characters, yet the message stays under 200
    // characters and quotes none of it.
    EXPECT_LT(v.error().message.size(), 200u);
    EXPECT_EQ(v.error().message.find("xxxx"), std::string::npos);
    EXPECT_NE(v.error().message.find("missing closing quote"), std::string::npos);
    EXPECT_EQ(v.error().line, 1u);
    // The column is one past the last character, where the closing quote was expected.
    EXPECT_EQ(v.error().column, text.size() + 1);
}

TEST(JsonParse, PositionsOfSyntaxErrors) {
    struct Case { const char* text; std::size_t line, column; };
    // Columns point at the offending character: the "]" after "[1," is at column 4, the "x" after
    // "{} " at column 4, the "}" after "  tru" at column 6, and the raw newline in "a\nb" at
    // column 3. Empty input and an unclosed "{\n" fail at the end of input.
    for (auto c : {Case{"", 1, 1}, Case{"{\n", 2, 1}, Case{"[1,]", 1, 4}, Case{"{} x", 1, 4},
                   Case{"{\"a\":\n  tru}", 2, 6}, Case{"\"a\nb\"", 1, 3}}) {
        auto v = json::parse(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error().line, c.line) << c.text;
        EXPECT_EQ(v.error().column, c.column) << c.text;
        // No internal exception text leaks into the message.
        EXPECT_EQ(v.error().message.find("json.exception"), std::string::npos);
    }
}

TEST(JsonParse, RepeatedKeyTakesLaterValueInFirstPlace) {
    auto v = parse_ok(R"({"a": 1, "b": 2, "a": {"x": 3}})");
    // The later value for "a" replaces the earlier one but keeps the first key's place, so there
    // are two members, with "a" first.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.begin().key(), "a");
    EXPECT_EQ(v["a"], json::Value({{"x", 3}}));
}

TEST(JsonParse, ManyKeysKeepTheirOrder) {
    std::string text = "{";
    // Keys are written from k99999 down to k0, with values counting up from 0.
    for (int i = 0; i < 100'000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(99'999 - i) + "\":" + std::to_string(i);
    text += "}";
    auto v = parse_ok(text);
    ASSERT_EQ(v.size(), 100'000u);
    // Insertion order is kept rather than sorted, and k0, written last, holds 99999.
    EXPECT_EQ(v.begin().key(), "k99999");
    EXPECT_EQ(v["k0"], 99'999);
}

TEST(JsonParse, KeepsNumberKindsAndAllowsSurroundingWhiteSpace) {
    auto v = parse_ok(" \n\t[-1, 18446744073709551615, 1.0, 1e2]\r\n ");
    // -1 is signed, 2^64 - 1 is unsigned, and 1.0 is a float.
    EXPECT_TRUE(v[0].is_number_integer() && !v[0].is_number_unsigned());
    EXPECT_TRUE(v[1].is_number_unsigned());
    EXPECT_TRUE(v[2].is_number_float());
    // A float not written as the printer writes it is kept as its text.
    EXPECT_EQ(json::number_text_of(v[3]), "1e2");
    EXPECT_EQ(json::float_value(v[3]), 100.0);

    // The integer "-0" stays an integer with its sign, never 0 or -0.0.
    auto zeros = parse_ok("[-0, 0]");
    EXPECT_EQ(json::number_text_of(zeros[0]), "-0");
    EXPECT_TRUE(zeros[1].is_number_unsigned());
    EXPECT_EQ(*json::print_pretty(zeros), "[\n  -0,\n  0\n]");
}

TEST(JsonParse, NumbersPrintBackAsWritten) {
    struct Case { const char* text; bool kept_as_text; };
    for (auto c : {Case{"123456789012345678901234567890", true}, Case{"18446744073709551616", true},
                   Case{"-9223372036854775809", true}, Case{"-0", true}, Case{"1e-400", true},
                   Case{"-0.0e-400", true}, Case{"0.10000000000000000555", true}, Case{"1E2", true},
                   Case{"1.50", true}, Case{"1E+2", true}, Case{"-0.0e+00", true}, Case{"1e400", true},
                   Case{"12345678901234567.89", true}, Case{"1.0e16", true}, Case{"5E-324", true},
                   Case{"18446744073709551615", false}, Case{"-9223372036854775808", false},
                   Case{"-0.0", false}, Case{"1.5", false}, Case{"100.0", false}, Case{"1e16", false},
                   Case{"0.00001", false}, Case{"1e-7", false}, Case{"5e-324", false}}) {
        auto v = parse_ok(c.text);
        // Texts marked true are held as text, so the value no longer reports is_number; the others
        // print back the same from a plain number. Either way print_pretty returns the input
        // exactly, as "1.50" and "1E2" show.
        EXPECT_EQ(json::number_text_of(v).has_value(), c.kept_as_text) << c.text;
        EXPECT_FALSE(v.is_number() && c.kept_as_text) << c.text;
        EXPECT_EQ(pretty(v), c.text);
    }
}

TEST(JsonNumber, FloatValueOfEveryFloatADoubleHolds) {
    struct Case { const char* text; std::optional<double> value; };
    // float_value gives the double for any float within range, including ones kept as text, such
    // as "12345678901234567.89", which rounds to the nearest double. It gives nothing for floats
    // beyond that range, for integers, for integer text such as "-0", and for strings.
    for (auto c : {Case{"1.50", 1.5}, Case{"1E+2", 100.0}, Case{"-0.0e+00", -0.0}, Case{"1.5", 1.5},
                   Case{"12345678901234567.89", 12345678901234568.0}, Case{"5E-324", 5e-324},
                   Case{"1e400", std::nullopt}, Case{"1e-400", std::nullopt}, Case{"-0", std::nullopt},
                   Case{"18446744073709551616", std::nullopt}, Case{"7", std::nullopt},
                   Case{"\"1.5\"", std::nullopt}}) {
        EXPECT_EQ(json::float_value(parse_ok(c.text)), c.value) << c.text;
    }
    // The sign of a negative zero kept as text survives into the double.
    EXPECT_TRUE(std::signbit(*json::float_value(parse_ok("-0.0e+00"))));
}

TEST(JsonEqual, ObjectsAreComparedAsMaps) {
    // Object members match by key whatever their order, at any depth; arrays must match in order.
    EXPECT_TRUE(json::equal(parse_ok(R"({"a":1,"b":[1,{"c":2,"d":3}]})"), parse_ok(R"({"b":[1,{"d":3,"c":2}],"a":1})")));
    EXPECT_FALSE(json::equal(parse_ok(R"({"a":1})"), parse_ok(R"({"a":1,"b":1})")));
    EXPECT_FALSE(json::equal(parse_ok(R"({"a":1,"b":2})"), parse_ok(R"({"a":1,"c":2})")));
    EXPECT_FALSE(json::equal(parse_ok("[1,2]"), parse_ok("[2,1]")));
}

TEST(JsonEqual, NumbersOfDifferentKinds) {
    // An integer never equals a float of the same value. Signed and unsigned integers are equal
    // only when their values agree, so 2^64 - 1 differs from -1.
    EXPECT_FALSE(json::equal(parse_ok("1"), parse_ok("1.0")));
    EXPECT_FALSE(json::equal(parse_ok("18446744073709551615"), json::Value(-1)));
    EXPECT_TRUE(json::equal(json::Value(std::int64_t{5}), json::Value(std::uint64_t{5})));
    EXPECT_FALSE(json::equal(json::Value(std::int64_t{-5}), json::Value(std::uint64_t{5})));
    EXPECT_TRUE(json::equal(parse_ok("0.5"), parse_ok("5e-1")));
    EXPECT_FALSE(json::equal(parse_ok("null"), parse_ok("false")));
    EXPECT_FALSE(json::equal(parse_ok("{}"), parse_ok("[]")));
    EXPECT_FALSE(json::equal(parse_ok("[]"), parse_ok("1.50")));
    EXPECT_FALSE(json::equal(parse_ok("\"1\""), parse_ok("1")));

    // Numbers kept as text: the same text, or -0 beside another zero integer.
    EXPECT_TRUE(json::equal(parse_ok("-0"), parse_ok("0")));
    EXPECT_TRUE(json::equal(parse_ok("-0"), json::Value(std::int64_t{0})));
    EXPECT_FALSE(json::equal(parse_ok("-0"), parse_ok("0.0")));
    EXPECT_FALSE(json::equal(parse_ok("-0"), parse_ok("-0.0")));
    EXPECT_TRUE(json::equal(parse_ok("18446744073709551616"), parse_ok("18446744073709551616")));
    EXPECT_FALSE(json::equal(parse_ok("18446744073709551616"), parse_ok("18446744073709551617")));
    EXPECT_FALSE(json::equal(parse_ok("18446744073709551616"), parse_ok("1.8446744073709552e19")));
    EXPECT_FALSE(json::equal(parse_ok("18446744073709551616"), json::Value::binary({0x31})));

    // Floats kept as text: by their double, as when read as one; beyond a
    // double, the same text.
    EXPECT_TRUE(json::equal(parse_ok("1.50"), parse_ok("1.5")));
    EXPECT_TRUE(json::equal(parse_ok("1E+2"), json::Value(100.0)));
    // A float kept as text still never equals an integer, and the integer "-0" never equals a
    // float zero.
    EXPECT_FALSE(json::equal(parse_ok("1E+2"), parse_ok("100")));
    EXPECT_FALSE(json::equal(parse_ok("-0"), parse_ok("-0.0e+00")));
    EXPECT_TRUE(json::equal(parse_ok("-0.0e+00"), parse_ok("0.0")));
    EXPECT_TRUE(json::equal(parse_ok("12345678901234567.89"), parse_ok("1.2345678901234568e16")));
    EXPECT_FALSE(json::equal(parse_ok("1.25"), parse_ok("1.250001")));
    EXPECT_TRUE(json::equal(parse_ok("1e400"), parse_ok("1e400")));
    EXPECT_FALSE(json::equal(parse_ok("1e400"), parse_ok("1e401")));
    // Beyond a double's range only identical text matches, not even the largest double.
    EXPECT_FALSE(json::equal(parse_ok("1e400"), parse_ok("1.7976931348623157e308")));
    EXPECT_FALSE(json::equal(parse_ok("1e-400"), parse_ok("0.0")));
    EXPECT_FALSE(json::equal(parse_ok("1e-400"), parse_ok("1e-401")));
    EXPECT_FALSE(json::equal(parse_ok("1.50"), parse_ok("\"1.50\"")));
    EXPECT_FALSE(json::equal(parse_ok("1e400"), parse_ok("null")));
}

TEST(JsonPrint, PrettyLayout) {
    auto v = parse_ok(R"({"z":{"b":[],"a":{}},"y":[1,"t\u0001\n\"\\",null,true]})");
    EXPECT_EQ(pretty(v),
              "{\n"
              "  \"z\": {\n"
              "    \"b\": [],\n"
              "    \"a\": {}\n"
              "  },\n"
              "  \"y\": [\n"
              "    1,\n"
              "    \"t\\u0001\\n\\\"\\\\\",\n"
              "    null,\n"
              "    true\n"
              "  ]\n"
              "}");
    // Non-ASCII text is printed as raw UTF-8, not escaped.
    EXPECT_EQ(pretty(parse_ok("\"\xE2\x82\xAC\"")), "\"\xE2\x82\xAC\"");
}

TEST(JsonPrint, FloatsInShortestFormWithoutExponentForOrdinaryMagnitudes) {
    struct Case { double value; const char* text; };
    // Floats print in the shortest form that reads back to the same double, always with a fraction
    // or an exponent, so they read back as floats. 1e15 and 1e-5 print in full, while 1e16, 1e-7
    // and beyond use an exponent.
    for (auto c : {Case{1e15, "1000000000000000.0"}, Case{1.0, "1.0"}, Case{-0.0, "-0.0"}, Case{0.0, "0.0"},
                   Case{0.1, "0.1"}, Case{123.456, "123.456"}, Case{1e16, "1e16"}, Case{1.5e17, "1.5e17"},
                   Case{0.0001, "0.0001"}, Case{1e-5, "0.00001"}, Case{1e-7, "1e-7"}, Case{-2.5e-9, "-2.5e-9"},
                   Case{1.7976931348623157e308, "1.7976931348623157e308"}, Case{5e-324, "5e-324"}}) {
        EXPECT_EQ(pretty(json::Value(c.value)), c.text);
        auto back = json::parse(c.text);
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(back->is_number_float()) << c.text;
        EXPECT_EQ(back->get<double>(), c.value) << c.text;
    }
    // Parsed values print back unchanged, including the largest unsigned and the most negative
    // signed integers.
    EXPECT_EQ(pretty(parse_ok("[0.30000000000000004, 100.0, 18446744073709551615, -9223372036854775808]")),
              "[\n  0.30000000000000004,\n  100.0,\n  18446744073709551615,\n  -9223372036854775808\n]");
}

TEST(JsonPrint, InvalidUtf8IsAnErrorValue) {
    // Invalid UTF-8 in a string value or a key makes print_pretty fail instead of producing text.
    EXPECT_FALSE(json::print_pretty(json::Value("a\xFF")).ok());
    EXPECT_FALSE(json::print_pretty(json::Value({{"k\xC3", 1}})).ok());
}

TEST(JsonPrint, ReadsBackEqual) {
    auto v = parse_ok(R"({"a":[1,-2,3.25,{"b":null}],"c":"\u00e9\ud83d\ude00","d":{}})");
    auto back = json::parse(pretty(v));
    ASSERT_TRUE(back.ok());
    // A value printed and parsed again compares equal and prints identically.
    EXPECT_TRUE(json::equal(v, *back));
    EXPECT_EQ(pretty(*back), pretty(v));
}

TEST(JsonPrint, WriterLaysOutAsThePrinter) {
    // Calls must nest as the JSON does: a key before each member value, and each begin matched by
    // its end. The text must equal print_pretty of itself reparsed, and of the same document
    // written with escapes.
    json::PrettyWriter w;
    w.begin_object();
    w.key("z");
    w.begin_object();
    w.key("b");
    w.begin_array();
    w.end_array();
    w.key("a");
    w.begin_object();
    w.end_object();
    w.end_object();
    w.key("y");
    w.begin_array();
    w.number(18446744073709551615u);
    w.string("t\x01\n\"\\\xE2\x82\xAC");
    w.boolean(true);
    w.begin_array();
    w.begin_object();
    w.key("k");
    w.boolean(false);
    w.end_object();
    w.end_array();
    w.end_array();
    w.end_object();
    auto text = std::move(w).finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, pretty(parse_ok(*text)));
    EXPECT_EQ(*text, pretty(parse_ok(R"({"z":{"b":[],"a":{}},"y":[18446744073709551615,"t\u0001\n\"\\\u20ac",true,[{"k":false}]]})")));

    json::PrettyWriter bad;
    bad.begin_array();
    bad.string("a\xFF");
    bad.end_array();
    // Without a sink, invalid UTF-8 anywhere makes finish fail.
    EXPECT_FALSE(std::move(bad).finish().ok());
}

TEST(JsonPrint, WriterWithASinkHandsOverTheSameTextInParts) {
    // Large enough to be handed over in several parts.
    std::string parts;
    std::size_t count = 0;
    // With a sink, text goes out through the callback as it is produced; counting the calls shows
    // more than one part.
    json::PrettyWriter streamed([&](std::string_view part) {
        parts += part;
        ++count;
    });
    json::PrettyWriter kept;
    // Both writers receive the same 20000 objects, so their texts can be compared.
    for (json::PrettyWriter* w : {&streamed, &kept}) {
        w->begin_array();
        for (int i = 0; i < 20000; ++i) {
            w->begin_object();
            w->key("name");
            w->string("server-" + std::to_string(i));
            w->end_object();
        }
        w->end_array();
    }
    auto rest = std::move(streamed).finish();
    ASSERT_TRUE(rest.ok());
    // Everything has already been handed over, so finish returns an empty rest.
    EXPECT_EQ(*rest, "");
    EXPECT_GT(count, 1u);
    EXPECT_EQ(parts, *std::move(kept).finish());

    // What went out cannot be taken back: broken bytes become U+FFFD.
    std::string lossy;
    json::PrettyWriter bad([&](std::string_view part) { lossy += part; });
    bad.begin_object();
    bad.key("k\xC3");
    bad.string("a\xFF");
    bad.end_object();
    // Here finish still succeeds, and key and value each carry the replacement character in place
    // of their broken byte.
    EXPECT_TRUE(std::move(bad).finish().ok());
    EXPECT_EQ(lossy, "{\n  \"k\xEF\xBF\xBD\": \"a\xEF\xBF\xBD\"\n}");
}

}  // namespace
