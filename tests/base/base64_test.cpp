#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xfe", 3), "+//+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base64_encode(c.in), c.out);
    }
}

TEST(Base64, LongInputHasNoLineBreaksAndPadsOnlyAtTheEnd) {
    // Longer than one internal chunk, and not a multiple of three.
    const std::string in(3 * (1u << 20) + 4, 'a');
    const auto out = base64_encode(in);
    EXPECT_EQ(out.size(), (in.size() + 2) / 3 * 4);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(out.find('='), out.size() - 2);
    EXPECT_EQ(out.substr(out.size() - 8), "YWFhYQ==");
}

} // namespace
} // namespace lumidrop
