#include "core/names.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(Names, ReplaceEachCharacterOutsideTheKeptSetByOneUnderscore) {
    struct Case {
        const char* name;
        std::string in;
        std::string file_name;
        std::string login;
    };
    const Case cases[] = {
        {"accents and spaces", "Photo \u00E9t\u00E9 2019.JPG", "Photo__t__2019.JPG",
         "Photo__t__2019_JPG"},
        {"dotted login", "marie.lef\u00E8vre", "marie.lef_vre", "marie_lef_vre"},
        {"kept characters", "a_b-c", "a_b-c", "a_b-c"},
        {"ideograms", "\u65E5\u672C.png", "__.png", "___png"},
        {"beyond U+FFFF takes four bytes, gives one", "\U0001F600x", "_x", "_x"},
        {"tab, space, slash, backslash", "\t /\\", "____", "____"},
        {"malformed byte", "a\xff", "a_", "a_"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_file_name(c.in), c.file_name);
        EXPECT_EQ(sanitize_login(c.in), c.login);
    }
}

} // namespace
} // namespace lumidrop
