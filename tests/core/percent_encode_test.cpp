/*
 * Checks percent_encode against a table: unreserved ASCII letters, digits and -._~ pass through,
 * and every other byte, NUL and bytes above 0x7F included, becomes % plus two upper-case hex
 * digits.
 */
#include "core/percent_encode.hpp"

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

} // namespace
} // namespace lumidrop
