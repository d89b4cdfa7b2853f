/*
 * Tests the settings readers. parse_settings_json reads text into Settings, read_settings_value
 * reads an already parsed nlohmann::json value, and describe_json_value names a value for error
 * messages. Settings come from an object whose six known keys fill the fields, with other keys
 * ignored, or from an array of strings filled in field order. Missing fields stay empty. Each text
 * fault gets a message with line and column, while the value reader gives the same wording without
 * a place, and ignored values are still checked in full, however deeply they nest.
 */
#include "core/settings_reader.hpp"

#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace lumidrop {

// Lets gtest print a Settings in failure messages as its JSON form; it sits in the type's
// namespace so argument-dependent lookup finds it.
static void PrintTo(const Settings& s, std::ostream* os) {
    *os << to_json(s);
}

namespace {

// Settings fields are listed in the order the array form fills them, so the same value is expected
// from both forms.
const Settings full{"https://h/é", "marie", "p@ss", "physical_object", "front", "/srv/import"};

TEST(SettingsReader, ReadsTheObjectAndArrayForms) {
    struct Case {
        const char* name;
        std::string text;
        Settings expected;
    };
    // Keys may come in any order and match exactly, so URL is ignored. An ignored value of any
    // kind is accepted when well formed, even a lone surrogate escape or 1e400, which is out of
    // range only where a field needs the value. An array shorter than six fills the leading
    // fields.
    const Case cases[] = {
        {"six keys in another order among ignored values of every kind",
         R"({"import_path":"/srv/import","x":{"a":[1,-2.5e3,0,true,false,null,{"b":"\u00e9\n\ud800"}]},)"
         R"("url":"https://h/é","URL":"ignored","login":"marie","n":-12,"password":"p@ss",)"
         R"("object_type":"physical_object","e":[],"o":{},"representation_type":"front","big":1e400})",
         full},
        {"the file as the store writes it",
         "{\n  \"url\": \"https://h/é\",\n  \"login\": \"marie\",\n  \"password\": \"p@ss\",\n"
         "  \"object_type\": \"physical_object\",\n  \"representation_type\": \"front\",\n"
         "  \"import_path\": \"/srv/import\"\n}",
         full},
        {"array of six",
         R"(["https://h/é","marie","p@ss","physical_object","front","/srv/import"])", full},
        {"array of two fills url and login", R"(["u", "l"])", Settings{"u", "l", "", "", "", ""}},
        {"empty object", "{}", Settings{}},
        {"empty array", " [ ] ", Settings{}},
        {"only other keys", R"({"other":{"deep":[[[]]]}})", Settings{}},
        {"white space around", " \t\r\n{\"url\" : \"a\" }\r\n\t ",
         Settings{"a", "", "", "", "", ""}},
        {"empty string is a value", R"({"url":""})", Settings{}},
        {"escapes and a surrogate pair", R"({"url":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00\u0000"})",
         Settings{std::string("\"\\/\b\f\n\r\té\xF0\x9F\x98\x80\0", 15), "", "", "", "", ""}},
        {"escaped key names a field", R"({"\u0075rl":"a"})", Settings{"a", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_settings_json(c.text);
        // The error text is streamed only on failure, so it shows in the test output.
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(SettingsReader, ReportsEachFaultWithItsPlace) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Six strings in an unclosed array, 24 characters long. After it, a comma then a value is
    // reported as trailing characters at column 26, the seventh element's quote. A comma then ] is
    // a trailing comma at the ], and a bare x is trailing at column 25.
    const std::string seven = R"(["1","2","3","4","5","6")";
    const Case cases[] = {
        // the whole text
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"only white space", " \n ", "EOF while parsing a value at line 2 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"not a value", "x", "expected value at line 1 column 1"},
        {"trailing characters", R"({"url":"a"} x)", "trailing characters at line 1 column 13"},
        {"second value", "{}{}", "trailing characters at line 1 column 3"},
        // top value of the wrong type
        {"top string", R"("a\"b\\c\n\t\r")",
         R"(invalid type: string "a\"b\\c\n\t\r", expected struct Settings at line 1 column 15)"},
        {"top integer", "42",
         "invalid type: integer `42`, expected struct Settings at line 1 column 2"},
        {"top float", "-0.5e1",
         "invalid type: floating point `-5`, expected struct Settings at line 1 column 6"},
        {"top null", "null", "invalid type: null, expected struct Settings at line 1 column 4"},
        {"top boolean", "false",
         "invalid type: boolean `false`, expected struct Settings at line 1 column 5"},
        {"top ident cut short", "nul", "EOF while parsing a value at line 1 column 3"},
        {"top ident misspelt", "nux", "expected ident at line 1 column 3"},
        // fields
        {"duplicate url", R"({"url":"a","url":"b"})", "duplicate field `url` at line 1 column 16"},
        {"duplicate then white space", "{\"url\":\"a\",\"url\"\n :\"b\"}",
         "duplicate field `url` at line 2 column 1"},
        {"duplicate then end", R"({"url":"a","url" })",
         "duplicate field `url` at line 1 column 18"},
        {"null field", R"({"url":null})",
         "invalid type: null, expected a string at line 1 column 11"},
        {"integer field", R"({"url":12})",
         "invalid type: integer `12`, expected a string at line 1 column 9"},
        {"negative field", R"({"login":-3})",
         "invalid type: integer `-3`, expected a string at line 1 column 11"},
        {"float field", R"({"url":1.5})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 10"},
        {"exponent field", R"({"url":1e2})",
         "invalid type: floating point `100`, expected a string at line 1 column 10"},
        {"boolean field", R"({"url":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 11"},
        {"array field", R"({"url":["a"]})",
         "invalid type: sequence, expected a string at line 1 column 7"},
        {"object field", R"({"url":{}})",
         "invalid type: map, expected a string at line 1 column 7"},
        {"field on the second line", "{\n  \"url\": 5\n}",
         "invalid type: integer `5`, expected a string at line 2 column 10"},
        {"number out of range", R"({"url":1e400})", "number out of range at line 1 column 12"},
        {"leading zero", R"({"url":01})", "invalid number at line 1 column 9"},
        {"minus alone", R"({"url":-})", "invalid number at line 1 column 9"},
        {"fraction without digits", R"({"url":1.})", "invalid number at line 1 column 10"},
        {"exponent without digits", R"({"url":1e})", "invalid number at line 1 column 10"},
        // object syntax
        {"unclosed object", "{", "EOF while parsing an object at line 1 column 1"},
        {"end after comma", R"({"url":"a",)", "EOF while parsing a value at line 1 column 11"},
        {"end after key", R"({"url")", "EOF while parsing an object at line 1 column 6"},
        {"end after colon", R"({"url":)", "EOF while parsing a value at line 1 column 7"},
        {"trailing comma in object", R"({"url":"a",})", "trailing comma at line 1 column 12"},
        {"missing comma in object", R"({"url":"a" "login":"b"})",
         "expected `,` or `}` at line 1 column 12"},
        {"missing colon", R"({"url" "a"})", "expected `:` at line 1 column 8"},
        {"key not a string", R"({1:"a"})", "key must be a string at line 1 column 2"},
        {"leading comma", "{,}", "key must be a string at line 1 column 2"},
        // array syntax
        {"unclosed array", "[", "EOF while parsing a list at line 1 column 1"},
        {"non-string element", R"(["a",1])",
         "invalid type: integer `1`, expected a string at line 1 column 6"},
        {"trailing comma in array", R"(["a",])", "trailing comma at line 1 column 6"},
        {"missing comma in array", R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        {"seventh element", seven + R"(,"7"])", "trailing characters at line 1 column 26"},
        {"comma after sixth", seven + ",]", "trailing comma at line 1 column 26"},
        {"end after sixth", seven, "EOF while parsing a list at line 1 column 24"},
        {"garbage after sixth", seven + "x", "trailing characters at line 1 column 25"},
        // strings
        {"unterminated string", R"({"url":"abc)", "EOF while parsing a string at line 1 column 11"},
        {"control character", "{\"url\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {"raw line feed", "{\"url\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"invalid escape", R"({"url":"\q"})", "invalid escape at line 1 column 10"},
        {"bad hex digits", R"({"url":"\u12G4"})", "invalid escape at line 1 column 13"},
        {"bad first hex digit", R"({"url":"\uZZZZ"})", "invalid escape at line 1 column 11"},
        {"bad last hex digit", R"({"url":"\u123x"})", "invalid escape at line 1 column 14"},
        {"bad hex digit in the low surrogate", R"({"url":"\ud83d\uDe0G"})",
         "invalid escape at line 1 column 20"},
        {"hex cut by the end", R"({"url":"\u12)", "EOF while parsing a string at line 1 column 12"},
        {"lone trailing surrogate", R"({"url":"\udc00"})",
         "lone leading surrogate in hex escape at line 1 column 14"},
        {"leading surrogate then a letter", R"({"url":"\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 20"},
        {"leading surrogate alone", R"({"url":"\ud800"})",
         "unexpected end of hex escape at line 1 column 15"},
        {"escape cut by the end", R"({"url":"\)", "EOF while parsing a string at line 1 column 9"},
        {"bad key string", R"({"\x":1})", "invalid escape at line 1 column 4"},
        // ignored values are still checked
        {"ignored leading zero", R"({"x":01})", "invalid number at line 1 column 7"},
        {"ignored minus alone", R"({"x":-})", "invalid number at line 1 column 7"},
        {"ignored bad ident", R"({"x":tru})", "expected ident at line 1 column 9"},
        {"ignored trailing comma in array", R"({"x":[1,]})", "expected value at line 1 column 9"},
        {"ignored trailing comma in object", R"({"x":{"a":1,}})",
         "key must be a string at line 1 column 13"},
        {"ignored missing comma", R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {"ignored missing colon", R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        {"ignored mismatched bracket", R"({"x":[}})", "expected value at line 1 column 7"},
        {"ignored bad escape", R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        {"ignored bad hex digit", R"({"x":"\u0Z00"})", "invalid escape at line 1 column 10"},
        {"ignored then missing comma", R"({"x":1 "url":"a"})",
         "expected `,` or `}` at line 1 column 8"},
    };
    // ASSERT_FALSE stops the test before error() is read from a successful result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_settings_json(c.text);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
}

// A number is named as an integer while it fits unsigned or signed 64-bit, so both ends are
// tested. Otherwise it is named as floating point, printed in shortest form without an exponent,
// and -0 and 1.0 count as floating point. Underflow such as 1e-400 becomes 0 or -0 instead of
// failing.
TEST(SettingsReader, NamesNumbersTheWayTheyRead) {
    struct Case {
        const char* number;
        const char* description;
    };
    const Case cases[] = {
        {"-0", "floating point `-0`"},
        {"1.0", "floating point `1`"},
        {"-0.0", "floating point `-0`"},
        {"0.1", "floating point `0.1`"},
        {"1e-7", "floating point `0.0000001`"},
        {"1.25E+3", "floating point `1250`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"18446744073709551616", "floating point `18446744073709552000`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"-9223372036854775809", "floating point `-9223372036854776000`"},
        {"1e-400", "floating point `0`"},
        {"-1e-400", "floating point `-0`"},
        {"0e99999999999", "floating point `0`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Each number is the url value, so the type fault carries its description; only the part
        // before ", expected" is compared.
        auto got = parse_settings_json(std::string(R"({"url":)") + c.number + "}");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().substr(0, got.error().find(", expected")),
                  std::string("invalid type: ") + c.description);
    }
}

// Arrays and objects 200000 levels deep inside an ignored value must be read and skipped, and the
// known key after them still read.
TEST(SettingsReader, DeepNestingInIgnoredValues) {
    const std::size_t depth = 200000;
    std::string arrays =
        R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"url":"a"})";
    auto read = parse_settings_json(arrays);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->url, "a");

    std::string objects = R"({"x":)";
    for (std::size_t i = 0; i < depth; ++i)
        objects += R"({"k":)";
    // Each level opened {"k":, so the innermost 1 is followed by depth closing braces and one more
    // for the outer object.
    objects += "1" + std::string(depth, '}') + "}";
    EXPECT_TRUE(parse_settings_json(objects).has_value());

    auto unclosed = parse_settings_json(R"({"x":)" + std::string(depth, '['));
    ASSERT_FALSE(unclosed.has_value());
    // The column is that of the last [: the five characters of {"x": plus depth brackets, 200005
    // for a depth of 200000.
    EXPECT_EQ(unclosed.error(),
              fmt::format("EOF while parsing a list at line 1 column {}", depth + 5));
}

// The same object and array rules apply to a parsed json value, and a non-string under an unknown
// key such as URL is ignored.
TEST(SettingsValue, ReadsObjectsAndArrays) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json value;
        Settings expected;
    };
    const Case cases[] = {
        {"object with ignored members",
         json{{"url", "https://h/é"},
              {"login", "marie"},
              {"password", "p@ss"},
              {"object_type", "physical_object"},
              {"representation_type", "front"},
              {"import_path", "/srv/import"},
              {"URL", 5},
              {"extra", json::array({1, 2})}},
         full},
        {"empty object", json::object(), Settings{}},
        {"array of two", json::array({"u", "l"}), Settings{"u", "l", "", "", "", ""}},
        {"array of six",
         json::array({"https://h/é", "marie", "p@ss", "physical_object", "front", "/srv/import"}),
         full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_settings_value(c.value);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

// With no text there is no place, so messages end at the expected part. Object members are checked
// in the json object's key order, which nlohmann::json keeps sorted, so login's boolean is found
// before url's integer. Element types are checked before the array's length.
TEST(SettingsValue, ReportsTheFirstFaultWithoutPlace) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json value;
        std::string error;
    };
    const Case cases[] = {
        {"field not a string", json{{"url", 5}}, "invalid type: integer `5`, expected a string"},
        {"keys in byte order", json{{"url", 1}, {"login", true}},
         "invalid type: boolean `true`, expected a string"},
        {"seven strings", json::array({"1", "2", "3", "4", "5", "6", "7"}),
         "invalid length 7, expected fewer elements in array"},
        {"bad element before length", json::array({"1", nullptr, "3", "4", "5", "6", "7"}),
         "invalid type: null, expected a string"},
        {"top string", json("abc"), R"(invalid type: string "abc", expected struct Settings)"},
        {"top float", json(3.0), "invalid type: floating point `3`, expected struct Settings"},
        {"top null", json(nullptr), "invalid type: null, expected struct Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_settings_value(c.value);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
}

// Integers from signed and unsigned storage print in full, and floating point prints in shortest
// form without an exponent (1e21 gives 21 digits, -0.0 gives -0). Strings are quoted, with quote,
// backslash, \n, \t and \r escaped and other bytes such as \x01, NUL, DEL and é kept raw. Arrays
// and objects are named sequence and map.
TEST(SettingsValue, DescribesEveryKindOfValue) {
    using nlohmann::json;
    const std::pair<json, std::string> cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(-3), "integer `-3`"},
        {json(18446744073709551615ull), "integer `18446744073709551615`"},
        {json(1.5), "floating point `1.5`"},
        {json(1e21), "floating point `1000000000000000000000`"},
        {json(-0.0), "floating point `-0`"},
        {json("q\"b\\s\nt\tr\r\x01é"), R"(string "q\"b\\s\nt\tr\r)"
                                       "\x01"
                                       R"(é")"},
        {json(std::string("\0\x7f\u0085", 4)), std::string("string \"\0\x7f\u0085\"", 13)},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& [value, description] : cases) {
        SCOPED_TRACE(description);
        EXPECT_EQ(describe_json_value(value), description);
    }
}

} // namespace
} // namespace lumidrop
