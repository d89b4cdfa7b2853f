#include "base/json_text.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

// What a page's JSON.stringify writes for strings that hold lone surrogates
// must read, surrogate by surrogate, as U+FFFD; pairs and every other escape
// keep their meaning.
TEST(JsonText, LoneSurrogatesReadAsReplacementCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string value;
    };
    const Case cases[] = {
        {"lone high at the end", R"("a\ud800")", "a\uFFFD"},
        {"lone high before text", R"("\uD800b")", "\uFFFDb"},
        {"lone low", R"("\udc00")", "\uFFFD"},
        {"low before high", R"("\udc00\ud800")", "\uFFFD\uFFFD"},
        {"high, then a pair", R"("\ud800\ud83d\ude00")", "\uFFFD\U0001F600"},
        {"high before another escape", R"("\ud800\n")", "\uFFFD\n"},
        {"pair kept", R"("\ud83d\ude00")", "\U0001F600"},
        {"escaped backslash before u", R"("\\ud800")", "\\ud800"},
        {"escaped backslash, then a lone high", R"("\\\ud800")", "\\\uFFFD"},
        {"other escapes", R"("\u00e9\"\/")", "\u00E9\"/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = parse_json_text(replace_lone_surrogates(c.text));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->get<std::string>(), c.value);
    }
    // In keys too, and a text that no parser reads stays unreadable.
    const auto object = parse_json_text(replace_lone_surrogates(R"({"k\udfff":1})"));
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->contains("k\uFFFD"));
    EXPECT_EQ(replace_lone_surrogates(R"("\u12")"), R"("\u12")");
    EXPECT_EQ(replace_lone_surrogates("\"\\"), "\"\\");
}

} // namespace
} // namespace lumidrop
