#include "base/base_url.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(BaseUrl, RemovesTrailingSlashesThenOneServiceThenOneIndex) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "https://h/ca", "https://h/ca"},
        {"trailing slashes", "https://h/ca///", "https://h/ca"},
        {"service with slash", "https://h/ca/service.php/", "https://h/ca"},
        {"index then service", "https://h/index.php/service.php", "https://h"},
        {"service then index loses only index", "https://h/service.php/index.php",
         "https://h/service.php"},
        {"double slash keeps one", "https://h//service.php", "https://h/"},
        {"suffix compared case-sensitively", "https://h/Service.php/", "https://h/Service.php"},
        {"service twice loses one", "https://h/service.php/service.php", "https://h/service.php"},
        {"only slashes", "///", ""},
        {"white space is kept", " https://h/ ", " https://h/ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_base_url(c.in), c.out);
    }
}

} // namespace
} // namespace lumidrop
