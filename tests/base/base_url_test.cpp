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

TEST(BaseUrl, UserInfoIsLeftOutOfTheUrl) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"login and password", "http://alice:s3cret@127.0.0.1:18432/tq/index.php",
         "http://127.0.0.1:18432/tq/index.php"},
        {"login alone", "https://alice@h", "https://h"},
        {"empty user information", "https://@h/x", "https://h/x"},
        {"an @ in the password", "https://a:b@c@h/x", "https://h/x"},
        {"before a query", "https://a:b@h?q=1", "https://h?q=1"},
        {"an @ in the path stays", "https://h/a@b", "https://h/a@b"},
        {"an @ in the query stays", "https://h?mail=a@b", "https://h?mail=a@b"},
        {"an @ in the fragment stays", "https://h#a@b", "https://h#a@b"},
        {"no scheme", "alice:s3cret@h/x", "h/x"},
        {"no scheme, an @ in the path", "h/a@b", "h/a@b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(url_without_user_info(c.in), c.out);
    }
}

} // namespace
} // namespace lumidrop
