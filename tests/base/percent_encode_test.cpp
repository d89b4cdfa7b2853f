#include "base/percent_encode.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
    struct Case {
        const char* name;
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"unreserved unchanged", "AZaz09-._~", "AZaz09-._~"},
        {"empty", "", ""},
        {"blank and slash", "a b/c", "a%20b%2Fc"},
        {"two-byte letter", "\u00E9", "%C3%A9"},
        {"upper-case hex, NUL and high byte", std::string("\0\xff+", 3), "%00%FF%2B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_encode(c.in), c.out);
    }
}

TEST(PercentEncode, DecodesWhatItEncodesAndKeepsStrayPercents) {
    struct Case {
        const char* name;
        std::string in;
        bool plus_is_space;
        std::string out;
    };
    const Case cases[] = {
        {"round trip", percent_encode("a b/\u00E9+"), false, "a b/\u00E9+"},
        {"lower-case hex", "%c3%a9", false, "\u00E9"},
        {"stray and cut escapes", "100%%zz%4", false, "100%%zz%4"},
        {"plus kept in a path", "a+b", false, "a+b"},
        {"plus as blank in a form", "a+b%2B", true, "a b+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.out);
    }
}

} // namespace
} // namespace lumidrop
