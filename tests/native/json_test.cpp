/*
 * Tests the json library: its strict reader, its lazy object reader, the typed Fields accessor,
 * the compact and pretty writers, UTF-8 handling and time formatting. parse_outcome and
 * field_outcome reduce each call to "" or an error text, so tables of cases can pin exact messages
 * with line and column. Lazy reading is held against strict reading. Grammar faults must produce
 * identical messages, while range, surrogate, duplicate-key and depth checks apply only to members
 * that are actually taken. Writer tests fix number and string forms and check that output reads
 * back unchanged.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>

using namespace std::chrono;
using namespace std::string_literals;

namespace {

// What a parse threw: "" when it succeeded, else the kind and the text.
std::string parse_outcome(const std::function<json::Value(std::string_view)>& parse, std::string_view text) {
  // The parsed value is discarded; only the thrown kind and message matter.
  try {
    parse(text);
    return "";
  } catch (const json::Utf8Error& e) {
    return "utf8: "s + e.what();
  } catch (const json::Error& e) {
    return "error: "s + e.what();
  }
}

// parse_object also demands that the top-level value be an object.
std::string object_outcome(std::string_view text) { return parse_outcome(json::parse_object, text); }

}  // namespace

// ---------------------------------------------------------------- reading

TEST(JsonRead, WholeTextIsOneObjectThenOnlyWhiteSpace) {
  // Columns are one-based and point at the offending character; the "{} x" case reports the x at
  // column 4. Empty text reports column 0, and text of three spaces reports column 3. A byte-order
  // mark is not skipped, and a form feed does not count as white space.
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {"{}", ""},
      {" \t\r\n{\"a\":1} \t\r\n", ""},
      {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {"{}{}", "error: trailing characters at line 1 column 3"},
      {"{}\f", "error: trailing characters at line 1 column 3"},
      {"{}\n\n  ,", "error: trailing characters at line 3 column 3"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {"[]", "error: invalid type: a sequence, expected a map at line 1 column 1"},
      {"null", "error: invalid type: null, expected a map at line 1 column 1"},
      {"\"x\"", "error: invalid type: a string, expected a map at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(object_outcome(c.text), c.outcome) << c.text;
}

TEST(JsonRead, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "error: expected `:` at line 3 column 7"},
      {"{\"a\": 1,}", "error: key must be a string at line 1 column 9"},
      {"{\"a\": 1 \"b\": 2}", "error: expected `,` or `}` at line 1 column 9"},
      {"{\"a\": [1 2]}", "error: expected `,` or `]` at line 1 column 10"},
      {"{\"a\": tru}", "error: expected ident at line 1 column 10"},
      {"{\"a\": 01}", "error: expected `,` or `}` at line 1 column 8"},
      {"{\"a\": 1.}", "error: invalid number at line 1 column 9"},
      {"{\"a\": -}", "error: invalid number at line 1 column 8"},
      {"{\"a\": +1}", "error: expected value at line 1 column 7"},
      {"{\"a\": 1e999}", "error: number out of range at line 1 column 7"},
      {"{\"a\": \"x\ty\"}",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"a\": \"\\x\"}", "error: invalid escape at line 1 column 9"},
      {"{\"a\": \"\\ud800\"}", "error: lone leading surrogate in hex escape at line 1 column 14"},
      {"{\"a\": \"\\udc00\"}", "error: lone trailing surrogate in hex escape at line 1 column 14"},
      {"{\"a\": \"abc", "error: EOF while parsing a string at line 1 column 10"},
      {"{\"a\": {", "error: EOF while parsing an object at line 1 column 7"},
      {"{\"a\": [", "error: EOF while parsing a list at line 1 column 7"},
      {std::string(200, '[') + std::string(200, ']'), "error: recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(json::parse, c.text), c.outcome) << c.text;
}

// A duplicate is reported at the opening quote of the key's second occurrence. For example, the
// second "id" starts at column 13. Keys are compared only within one object, and case-sensitively.
TEST(JsonRead, KeyTwiceInOneObjectNamesTheKeyAndWhere) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {"{\"id\": \"a\", \"id\": \"a\"}", "error: duplicate field `id` at line 1 column 13"},
      {"{\n  \"name\": 1,\n  \"owner\": {\"x\": 1, \"x\": 2}\n}", "error: duplicate field `x` at line 3 column 21"},
      {"{\"list\": [{\"k\": 1}, {\"k\": 1, \"k\": 1}]}", "error: duplicate field `k` at line 1 column 30"},
      // the same key in different objects, and keys that differ in case, are fine
      {"{\"a\": {\"k\": 1}, \"b\": {\"k\": 1}, \"K\": 1, \"k\": 1}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(object_outcome(c.text), c.outcome) << c.text;
}

// Invalid UTF-8 is reported even after the object, and even ahead of a syntax error on the same
// text.
TEST(JsonRead, InvalidUtf8IsAReadErrorAnywhereInTheText) {
  const std::string cases[] = {
      "{\"a\": \"\xFF\"}",              // never valid
      "{\"a\": \"\xC0\xAF\"}",          // overlong
      "{\"a\": \"\xED\xA0\x80\"}",      // encoded surrogate
      "{\"a\": \"\xE2\x82\"}",          // truncated
      "{\"a\": \"\xF4\x90\x80\x80\"}",  // beyond U+10FFFF
      "{} \x80",                        // after the object
      "{\"a\" \xFE: 1}",                // even where the syntax is also wrong
  };
  for (const auto& text : cases) EXPECT_EQ(object_outcome(text), "utf8: stream did not contain valid UTF-8") << text;
}

// Keys stay in the order written, not sorted. Integer literals stay integers and may reach the
// uint64 maximum, while exponent forms such as 1e2 are floats. An underflow like 1e-999 reads as
// 0.0 without error, unlike the out-of-range 1e999. Escapes, including a surrogate pair, decode to
// UTF-8, and raw UTF-8 passes through unchanged.
TEST(JsonRead, ValuesKeepTheirKindsAndKeyOrder) {
  const auto v = json::parse_object(
      "{\"z\": 1, \"a\": -7, \"big\": 18446744073709551615, \"f\": 1.5, \"e\": 1e2, \"tiny\": 1e-999,"
      " \"s\": \"\\u00e9\\ud83d\\ude00\\/\\n\", \"raw\": \"\xC3\xA9\", \"n\": null, \"t\": true, \"l\": []}");
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "big", "f", "e", "tiny", "s", "raw", "n", "t", "l"}));
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_EQ(v["a"].get<std::int64_t>(), -7);
  EXPECT_EQ(v["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["tiny"].get<double>(), 0.0);
  EXPECT_EQ(v["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80/\n");
  EXPECT_EQ(v["raw"].get<std::string>(), "\xC3\xA9");
  EXPECT_TRUE(v["n"].is_null());
}

// Unlike parse_object, parse takes any top-level value, but it still refuses a second one.
TEST(JsonRead, ParseAcceptsAnyValueAtTheTop) {
  EXPECT_EQ(json::parse(" [1, \"a\", null] ").size(), 3u);
  EXPECT_EQ(json::parse("\"x\"").get<std::string>(), "x");
  EXPECT_EQ(json::parse("-0.5").get<double>(), -0.5);
  EXPECT_EQ(parse_outcome(json::parse, "1 2"), "error: trailing characters at line 1 column 3");
}

// The sizes include small objects, objects in the mid-teens and objects of 100000 keys, with the
// repeated key taken from the start or the end.
TEST(JsonRead, KeyTwiceIsFoundInObjectsOfAnySize) {
  // n distinct keys k0..k{n-1}, then k{j} again.
  struct Case {
    int n, j;
  };
  const Case cases[] = {{1, 0}, {15, 14}, {16, 0}, {17, 16}, {40, 3}, {100000, 0}, {100000, 99999}};
  for (const auto& c : cases) {
    std::string text = "{";
    for (int i = 0; i < c.n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // at is the text's length through the last comma, so the repeated key's opening quote falls at
    // column at + 1.
    const std::size_t at = text.size();
    // Dropping that last comma and closing the object must parse cleanly before the duplicate is
    // added.
    EXPECT_EQ(object_outcome(text.substr(0, at - 1) + "}"), "") << c.n;
    text += "\"k" + std::to_string(c.j) + "\":0}";
    EXPECT_EQ(object_outcome(text),
              "error: duplicate field `k" + std::to_string(c.j) + "` at line 1 column " + std::to_string(at + 1))
        << c.n << " " << c.j;
  }
}

// The lazy reader checks the whole grammar at once but leaves value rules to later. The lambda
// discards what lazy_object returns and yields an empty Value, so it fits parse_outcome.
TEST(JsonLazy, TheGrammarIsCheckedAtOnceTheStrictRulesOnlyForWhatIsTaken) {
  const auto lazy = [](std::string_view t) {
    json::lazy_object(t);
    return json::Value();
  };
  // What the grammar refuses: the same fault, in the same words, as the strict reader finds.
  const std::string refused[] = {
      "",
      "[1]",
      "{} {}",
      R"({"a": [1,]})",
      R"({"a": {"b" 1}})",
      R"({"a": {"b": 1,}})",
      R"({"a": [[1] 2]})",
      R"({"a": 1 "b": 2})",
      R"({"a": "\u12"})",
      "{\"a\": \"x\ny\"}",
      R"({"a": 1.})",
      R"({"a": nul})",
      R"({"a": [{"b": [)",
      "{\"a\": \"\xFF\"}",
      R"({"a": -})",
      R"({"a": [01]})",
  };
  // Each refused text must fail strictly, and fail lazily with the very same message.
  for (const auto& text : refused) {
    EXPECT_NE(object_outcome(text), "") << text;
    EXPECT_EQ(parse_outcome(lazy, text), object_outcome(text)) << text;
  }
  // What only the strict rules refuse.
  const std::string allowed[] = {
      R"({"a": 1e999})",
      R"({"a": "\ud800"})",
      R"({"a": {"k": 1, "k": 2}})",
      R"({"c": 1, "c": 1})",
      "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  // Each of these fails strictly but passes lazily. This includes 100000 levels of nesting, far
  // past the strict reader's depth limit, and a duplicate whose two values are equal.
  for (const auto& text : allowed) {
    EXPECT_NE(object_outcome(text), "") << text;
    EXPECT_EQ(parse_outcome(lazy, text), "") << text;
  }
}

TEST(JsonLazy, MembersAreReadWhenTakenWithPositionsInTheWholeText) {
  using F = const json::Fields&;
  struct Case {
    std::string text;
    std::function<void(F)> get;
    std::string outcome;
  };
  const std::string twice = "{\n  \"k\": 1,\n  \"x\": 0,\n  \"k\": 2\n}";
  const Case cases[] = {
      {R"({"a": 1e999, "b": 7})", [](F f) { EXPECT_EQ(f.int32("b"), 7); }, ""},
      {R"({"a": 1e999, "b": 7})", [](F f) { f.optional_number("a"); }, "number out of range at line 1 column 7"},
      {twice,
       [](F f) {
         EXPECT_TRUE(f.has("k"));
         EXPECT_EQ(f.int32("x"), 0);
       },
       ""},
      {twice, [](F f) { f.int32("k"); }, "duplicate field `k` at line 4 column 3"},
      {R"({"o": {"x": [1e999], "n": "v"}})", [](F f) { EXPECT_EQ(f.optional_fields("o")->text("n"), "v"); }, ""},
      {R"({"o": {"x": [1e999], "n": "v"}})", [](F f) { f.optional_object("o"); },
       "number out of range at line 1 column 14"},
      {R"({"o": {"n": "v", "n": "w"}})", [](F f) { f.optional_fields("o")->text("n"); },
       "duplicate field `n` at line 1 column 18"},
      {R"({"o": null})", [](F f) { EXPECT_FALSE(f.optional_fields("o")); }, ""},
      {R"({"o": 5})", [](F f) { f.optional_fields("o", "struct OwnerConfig"); },
       "invalid type: integer `5`, expected struct OwnerConfig"},
      {R"({"o": 1e999})", [](F f) { f.optional_fields("o"); }, "number out of range at line 1 column 7"},
      {R"({"na\u006de": "v", "\ud800": 1})", [](F f) { EXPECT_EQ(f.text("name"), "v"); }, ""},
      {R"({"s": "a\u0000b"})", [](F f) { EXPECT_EQ(f.text("s"), std::string("a\0b", 3)); }, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // The name passed to Fields is the one its type errors use.
      c.get(json::Fields(json::lazy_object(c.text), "struct Record"));
    } catch (const json::Error& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(JsonErrors, TextsKeepWhatFollowsANul) {
  try {
    json::parse_object(R"({"a\u0000b": 1, "a\u0000b": 2})");
    ADD_FAILURE() << "accepted";
  } catch (const json::Error& e) {
    EXPECT_EQ(e.text(), std::string("duplicate field `a\0b` at line 1 column 17", 41));
    // error_text gives the same full text for a json::Error, and what() for any other exception.
    EXPECT_EQ(base::error_text(e), e.text());
  }
  EXPECT_EQ(base::error_text(std::runtime_error("plain")), "plain");
}

// ---------------------------------------------------------------- typed fields

namespace {

// Runs `get` on the fields of `text`, read whole and read lazily; "" or the
// error text, which both ways must agree on.
std::string field_outcome(std::string_view text, const std::function<void(const json::Fields&)>& get) {
  // The same accessor runs twice, once on a strictly parsed Value and once on the lazy reader, and
  // the two results must agree. On the strict run, the Node refers to v, which lives until the
  // lambda returns; on the lazy run, v stays empty and unused.
  const auto outcome = [&](bool lazy) -> std::string {
    try {
      const json::Value v = lazy ? json::Value() : json::parse_object(text);
      get(json::Fields(lazy ? json::lazy_object(text) : json::Node(v), "struct Record"));
      return "";
    } catch (const json::Error& e) {
      return e.text();
    }
  };
  const std::string whole = outcome(false);
  EXPECT_EQ(outcome(true), whole) << "read lazily: " << text;
  return whole;
}

}  // namespace

// Wrong types are described by the value's kind. Integers and floats also quote the value, and a
// float always shows a point, as in 5.0. optional_text treats null and a missing key alike, while
// "" is a value. boolean_or and text_list_or_empty use their default only when the key is missing;
// a null is a type error. require reports the first missing key in the list's own order, whatever
// order the text uses.
TEST(JsonFields, MissingAndWrongTypesAreDescribed) {
  using F = const json::Fields&;
  struct Case {
    const char* text;
    std::function<void(F)> get;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({})", [](F f) { f.text("name"); }, "missing field `name`"},
      {R"({"name": null})", [](F f) { f.text("name"); }, "invalid type: null, expected a string"},
      {R"({"name": 5})", [](F f) { f.text("name"); }, "invalid type: integer `5`, expected a string"},
      {R"({"name": -5})", [](F f) { f.text("name"); }, "invalid type: integer `-5`, expected a string"},
      {R"({"name": 1.5})", [](F f) { f.text("name"); }, "invalid type: floating point `1.5`, expected a string"},
      {R"({"name": 5.0})", [](F f) { f.text("name"); }, "invalid type: floating point `5.0`, expected a string"},
      {R"({"name": true})", [](F f) { f.text("name"); }, "invalid type: a boolean, expected a string"},
      {R"({"name": {}})", [](F f) { f.text("name"); }, "invalid type: a map, expected a string"},
      {R"({"name": []})", [](F f) { f.text("name"); }, "invalid type: a sequence, expected a string"},
      {R"({"Name": "x"})", [](F f) { f.text("name"); }, "missing field `name`"},
      {R"({"d": null})", [](F f) { EXPECT_EQ(f.optional_text("d"), std::nullopt); }, ""},
      {R"({})", [](F f) { EXPECT_EQ(f.optional_text("d"), std::nullopt); }, ""},
      {R"({"d": ""})", [](F f) { EXPECT_EQ(f.optional_text("d"), ""); }, ""},
      {R"({"d": 1})", [](F f) { f.optional_text("d"); }, "invalid type: integer `1`, expected a string"},
      {R"({})", [](F f) { f.boolean("isPublic"); }, "missing field `isPublic`"},
      {R"({"isPublic": null})", [](F f) { f.boolean("isPublic"); }, "invalid type: null, expected a boolean"},
      {R"({"isPublic": "true"})", [](F f) { f.boolean("isPublic"); }, "invalid type: a string, expected a boolean"},
      {R"({"isPublic": false})", [](F f) { EXPECT_FALSE(f.boolean("isPublic")); }, ""},
      {R"({})", [](F f) { EXPECT_FALSE(f.boolean_or("shouldSync", false)); }, ""},
      {R"({"shouldSync": true})", [](F f) { EXPECT_TRUE(f.boolean_or("shouldSync", false)); }, ""},
      {R"({"shouldSync": null})", [](F f) { f.boolean_or("shouldSync", false); },
       "invalid type: null, expected a boolean"},
      {R"({})", [](F f) { EXPECT_TRUE(f.text_list_or_empty("syncedPictures").empty()); }, ""},
      {R"({"syncedPictures": ["a.jpg", "B.JPG"]})",
       [](F f) {
         EXPECT_EQ(f.text_list_or_empty("syncedPictures"), (std::vector<std::string>{"a.jpg", "B.JPG"}));
       },
       ""},
      {R"({"syncedPictures": null})", [](F f) { f.text_list_or_empty("syncedPictures"); },
       "invalid type: null, expected a sequence"},
      {R"({"syncedPictures": ["a", 1]})", [](F f) { f.text_list_or_empty("syncedPictures"); },
       "invalid type: integer `1`, expected a string"},
      {R"({"owner": null})", [](F f) { EXPECT_EQ(f.optional_object("owner"), nullptr); }, ""},
      {R"({})", [](F f) { EXPECT_EQ(f.optional_object("owner"), nullptr); }, ""},
      {R"({"owner": {"name": "x"}})", [](F f) { EXPECT_NE(f.optional_object("owner"), nullptr); }, ""},
      {R"({"owner": "x"})", [](F f) { f.optional_object("owner", "struct OwnerConfig"); },
       "invalid type: a string, expected struct OwnerConfig"},
      {R"({"b": 1, "c": 1})",
       [](F f) {
         f.require({"a", "b", "c", "d"});
       },
       "missing field `a`"},
      {R"({"a": 1, "b": 1})",
       [](F f) {
         f.require({"a", "b", "c", "d"});
       },
       "missing field `c`"},
      {R"({"d": 1, "c": 1, "b": 1, "a": 1})",
       [](F f) {
         f.require({"a", "b", "c", "d"});
       },
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(field_outcome(c.text, c.get), c.outcome) << c.text;
}

// The Fields constructor refuses anything but an object, naming the record it expected.
TEST(JsonFields, NonObjectIsATypeErrorNamingTheRecord) {
  const json::Value values[] = {json::Value(nullptr), json::Value("x"), json::Value::array()};
  const std::string want[] = {"invalid type: null, expected struct AppSettings",
                              "invalid type: a string, expected struct AppSettings",
                              "invalid type: a sequence, expected struct AppSettings"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    try {
      json::Fields f(values[i], "struct AppSettings");
      ADD_FAILURE() << "accepted " << values[i].dump();
    } catch (const json::Error& e) {
      EXPECT_EQ(e.text(), want[i]);
    }
  }
}

// int32 accepts integer literals within the int32 range and nothing else. A float literal is a
// type error even when whole: 1e2 is shown as 100.0 and -0.0 keeps its sign. An integer outside
// the range is an invalid value and is quoted as written.
TEST(JsonFields, PictureCountOnlyAsIntegerWithinInt32) {
  struct Case {
    const char* literal;
    std::optional<std::int32_t> value;
    std::string error;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"-1", -1, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), ""},
      {"2147483648", std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", std::nullopt, "invalid value: integer `-2147483649`, expected i32"},
      {"18446744073709551615", std::nullopt, "invalid value: integer `18446744073709551615`, expected i32"},
      {"3.0", std::nullopt, "invalid type: floating point `3.0`, expected i32"},
      {"1e2", std::nullopt, "invalid type: floating point `100.0`, expected i32"},
      {"-0.0", std::nullopt, "invalid type: floating point `-0.0`, expected i32"},
      {"\"3\"", std::nullopt, "invalid type: a string, expected i32"},
      {"null", std::nullopt, "invalid type: null, expected i32"},
  };
  for (const auto& c : cases) {
    std::optional<std::int32_t> got;
    const std::string text = "{\"pictureCount\": "s + c.literal + "}";
    // got is set only when int32 returns, so it stays nullopt in every error case.
    EXPECT_EQ(field_outcome(text, [&](const json::Fields& f) { got = f.int32("pictureCount"); }), c.error) << c.literal;
    EXPECT_EQ(got, c.value) << c.literal;
  }
  EXPECT_EQ(field_outcome("{}", [](const json::Fields& f) { f.int32("pictureCount"); }),
            "missing field `pictureCount`");
}

// optional_number takes integers and floats alike, including 2^64, which no integer type here
// holds. null gives nullopt without error, while strings and booleans are type errors.
TEST(JsonFields, PricesTakeAnyNumber) {
  struct Case {
    const char* literal;
    std::optional<double> value;
    std::string error;
  };
  const Case cases[] = {
      {"5", 5.0, ""},
      {"12.5", 12.5, ""},
      {"1e2", 100.0, ""},
      {"-3", -3.0, ""},
      {"0.1", 0.1, ""},
      {"18446744073709551616", 18446744073709551616.0, ""},
      {"null", std::nullopt, ""},
      {"\"5\"", std::nullopt, "invalid type: a string, expected f64"},
      {"true", std::nullopt, "invalid type: a boolean, expected f64"},
  };
  for (const auto& c : cases) {
    std::optional<double> got;
    const std::string text = "{\"defaultPicturePrice\": "s + c.literal + "}";
    EXPECT_EQ(field_outcome(text, [&](const json::Fields& f) { got = f.optional_number("defaultPicturePrice"); }),
              c.error)
        << c.literal;
    EXPECT_EQ(got, c.value) << c.literal;
  }
  // absent starts as 1.0 so the check proves that a missing key really assigned nullopt.
  std::optional<double> absent = 1.0;
  EXPECT_EQ(field_outcome("{}", [&](const json::Fields& f) { absent = f.optional_number("defaultPicturePrice"); }), "");
  EXPECT_EQ(absent, std::nullopt);
}

// ---------------------------------------------------------------- writing

TEST(JsonWrite, FloatsShortestWithPointOrExponent) {
  // Numbers use the shortest digits that read back exactly, always with a point or an exponent.
  // Plain decimals cover the range from 1e-5 up to below 1e16, as 1e-5 and 1e15 show; 9.99e-6 and
  // 1e16 switch to exponent form. NaN and the infinities are written as null.
  const std::pair<double, const char*> cases[] = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {0.05, "0.05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100.0"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {9.99e-6, "9.99e-6"},
      {0.00000015, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-2e20, "-2e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [x, want] : cases) {
    EXPECT_EQ(json::format_double(x), want) << x;
    EXPECT_EQ(json::to_compact(json::Value(x)), want) << x;
    if (std::isfinite(x)) {
      // Only finite values are read back, since "null" is not a number.
      EXPECT_EQ(json::parse(want).get<double>(), x) << want;  // reads back the same
    }
  }
}

TEST(JsonWrite, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"a/b</c>", "\"a/b</c>\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},            // invalid bytes come out as U+FFFD, never as broken text
      {"cut\xE2\x82!", "\"cut\xEF\xBF\xBD!\""},      // one U+FFFD for a whole cut-off sequence
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an overlong form: two bytes that start nothing
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(json::to_compact(json::Value(text)), want);
    EXPECT_EQ(json::to_pretty(json::Value(text)), want);
  }
}

// decode_utf8 reports the first sequence's code point and the number of bytes it took. An
// ill-formed start gives -1 and the count of bytes to skip. utf8_lossy emits one U+FFFD for each
// skipped run, so a cut-off sequence yields one replacement, while bytes that cannot continue
// their lead byte yield one each. The writer follows the same rule, and append_utf8 re-encodes
// every valid case to the original bytes.
TEST(JsonUtf8, DecodingAndLossyConversion) {
  struct Case {
    std::string bytes;
    std::int32_t code_point;  // of the first sequence; -1 when ill-formed
    std::size_t length;
    std::string lossy;
  };
  const Case cases[] = {
      {"a", 'a', 1, "a"},
      {"\xC3\xA9", 0xE9, 2, "\xC3\xA9"},
      {"\xE2\x82\xAC", 0x20AC, 3, "\xE2\x82\xAC"},
      {"\xF0\x9F\x93\xB7", 0x1F4F7, 4, "\xF0\x9F\x93\xB7"},
      {"\xFF", -1, 1, "\xEF\xBF\xBD"},
      {"\xE2\x82", -1, 2, "\xEF\xBF\xBD"},                              // cut off at the end
      {"\xE2\x82x", -1, 2, "\xEF\xBF\xBDx"},                            // cut off before an ASCII byte
      {"\xED\xA0\x80", -1, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: nothing after ED fits
      {"\xF4\x90\x80\x80", -1, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const json::Utf8Char got = json::decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(got.length, c.length) << c.bytes;
    EXPECT_EQ(json::utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(json::to_compact(json::Value(c.bytes)), "\"" + c.lossy + "\"") << c.bytes;  // the writer's rule
    if (c.code_point >= 0) {
      std::string encoded;
      json::append_utf8(encoded, static_cast<std::uint32_t>(c.code_point));
      EXPECT_EQ(encoded, c.bytes);
    }
  }
}

// Compact output keeps key order, prints the int64 minimum exactly and writes binary values as
// arrays of byte numbers.
TEST(JsonWrite, CompactHasNoWhiteSpaceBetweenTokens) {
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value::object(), "{}"},
      {json::Value::array(), "[]"},
      {json::parse(R"({ "b" : [ 1 , -2 , true , null ] , "a" : { "x" : { } , "y" : "s p" } , "p" : 5.0 })"),
       R"({"b":[1,-2,true,null],"a":{"x":{},"y":"s p"},"p":5.0})"},
      {json::Value(nullptr), "null"},
      {json::Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json::Value::binary({1, 255}), "[1,255]"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json::to_compact(v), want);
}

// Pretty output puts ": " after each key and two spaces per level. Each list element goes on its
// own line, while an empty list stays inline. Reading the text back and writing it again
// reproduces it exactly.
TEST(JsonWrite, PrettyFormOfAGalleryRecord) {
  json::Value g = json::Value::object();
  g["id"] = "aB3dE5fG7hJ9";
  g["galleryId"] = "aB3dE5fG7hJ9";
  g["name"] = "Mariage \"Léa\"";
  g["description"] = nullptr;
  g["galleryDate"] = "2024-06-01";
  g["isPublic"] = true;
  g["hasPassword"] = false;
  g["createdAt"] = "2024-06-01T10:00:00.120+00:00";
  g["pictureCount"] = -3;
  g["defaultPicturePrice"] = 5.0;
  g["syncedToCloud"] = false;
  g["thumbnailPictureId"] = nullptr;
  g["thumbnailUrl"] = "thumbnails/a.jpg";
  g["shouldSync"] = false;
  g["syncedPictures"] = json::Value::array({"a.jpg", "b/c.jpg"});
  g["empty"] = json::Value::array();

  const std::string want =
      "{\n"
      "  \"id\": \"aB3dE5fG7hJ9\",\n"
      "  \"galleryId\": \"aB3dE5fG7hJ9\",\n"
      "  \"name\": \"Mariage \\\"Léa\\\"\",\n"
      "  \"description\": null,\n"
      "  \"galleryDate\": \"2024-06-01\",\n"
      "  \"isPublic\": true,\n"
      "  \"hasPassword\": false,\n"
      "  \"createdAt\": \"2024-06-01T10:00:00.120+00:00\",\n"
      "  \"pictureCount\": -3,\n"
      "  \"defaultPicturePrice\": 5.0,\n"
      "  \"syncedToCloud\": false,\n"
      "  \"thumbnailPictureId\": null,\n"
      "  \"thumbnailUrl\": \"thumbnails/a.jpg\",\n"
      "  \"shouldSync\": false,\n"
      "  \"syncedPictures\": [\n"
      "    \"a.jpg\",\n"
      "    \"b/c.jpg\"\n"
      "  ],\n"
      "  \"empty\": []\n"
      "}";
  EXPECT_EQ(json::to_pretty(g), want);
  EXPECT_EQ(json::to_pretty(json::parse_object(want)), want);  // reads back to the same text
}

// Objects nested inside lists are indented the same way, and an empty object or list stays on one
// line at any depth.
TEST(JsonWrite, PrettyNestsObjectsTwoSpacesPerLevel) {
  const auto v =
      json::parse(R"({"settings":{"apiKey":null,"owner":{"name":"N","tags":[{"a":1},[]]},"empty":{}},"n":1})");
  EXPECT_EQ(json::to_pretty(v),
            "{\n"
            "  \"settings\": {\n"
            "    \"apiKey\": null,\n"
            "    \"owner\": {\n"
            "      \"name\": \"N\",\n"
            "      \"tags\": [\n"
            "        {\n"
            "          \"a\": 1\n"
            "        },\n"
            "        []\n"
            "      ]\n"
            "    },\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"n\": 1\n"
            "}");
  EXPECT_EQ(json::to_pretty(json::Value::object()), "{}");
  EXPECT_EQ(json::to_pretty(json::Value::array()), "[]");
}

// ---------------------------------------------------------------- time form

TEST(JsonTime, UtcWithFractionOnlyWhenNonZero) {
  // Times are written in UTC with a +00:00 offset. The fraction is left out when zero; otherwise
  // it uses the fewest of 3, 6 or 9 digits that hold it exactly. For example, 500us becomes
  // .000500, and a time before the epoch still counts its fraction forward, as .500.
  const sys_days day = sys_days{2024y / March / 5};
  const auto base = day + 7h + 8min + 9s;
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {time_point_cast<system_clock::duration>(base), "2024-03-05T07:08:09+00:00"},
      {time_point_cast<system_clock::duration>(base + 120ms), "2024-03-05T07:08:09.120+00:00"},
      {time_point_cast<system_clock::duration>(base + 1ms), "2024-03-05T07:08:09.001+00:00"},
      {time_point_cast<system_clock::duration>(base + 500us), "2024-03-05T07:08:09.000500+00:00"},
      {time_point_cast<system_clock::duration>(base + 123456us), "2024-03-05T07:08:09.123456+00:00"},
      {time_point_cast<system_clock::duration>(base + 1ns), "2024-03-05T07:08:09.000000001+00:00"},
      {time_point_cast<system_clock::duration>(base + 999999999ns), "2024-03-05T07:08:09.999999999+00:00"},
      {time_point_cast<system_clock::duration>(sys_days{1999y / December / 31} + 23h + 59min + 59s),
       "1999-12-31T23:59:59+00:00"},
      {time_point_cast<system_clock::duration>(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
       "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(json::format_time(t), want);
}

TEST(JsonTime, NowHasTheSameForm) {
  // The fraction may be absent, or have 3, 6 or 9 digits, matching the rule above for whatever the
  // clock reads now.
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(json::now_rfc3339(), form)) << json::now_rfc3339();
}
