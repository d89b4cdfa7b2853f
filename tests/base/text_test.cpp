#include "base/text.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(Text, TrimRemovesExactlyWhiteSpace) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"tab and no-break space", "\tA-12\u00A0", "A-12"},
        {"every listed white space",
         "\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\v\f\r\n ", "x"},
        {"zero-width space is not white space", "\u200Bx", "\u200Bx"},
        {"byte-order mark is not white space", "\uFEFFx", "\uFEFFx"},
        {"only white space", " \u00A0\t", ""},
        {"inner white space stays", " a b ", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.in), c.out);
    }
}

TEST(Text, AsciiLowerLeavesEveryOtherByte) {
    EXPECT_EQ(ascii_lower("PhOTO.JPEG"), "photo.jpeg");
    // Whatever the locale: accented capitals and other bytes stay as they are.
    EXPECT_EQ(ascii_lower("\u00C9T\u00C9.Png"), "\u00C9t\u00C9.png");
    EXPECT_EQ(ascii_lower("\xff@[`{"), "\xff@[`{");
}

TEST(Text, ScalarsCountCharactersNotBytes) {
    auto scalars = utf8_scalars("a\u00E9\U0001F600");
    ASSERT_EQ(scalars.size(), 3u);
    EXPECT_EQ(scalars[2].value, U'\U0001F600');
    EXPECT_EQ(scalars[2].length, 4u);
    EXPECT_EQ(utf8_scalars("\xff"
                           "a")
                  .size(),
              2u);
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // an encoded surrogate
    EXPECT_TRUE(is_valid_utf8("\u00E9"));
    EXPECT_EQ(first_characters("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9");
    EXPECT_EQ(first_characters("ab", 5), "ab");
}

} // namespace
} // namespace lumidrop
