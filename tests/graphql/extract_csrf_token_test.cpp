/*
 * Checks extract_csrf_token against a table of page snippets, each paired with the token it must
 * yield or with nullopt when no token may be taken. The rows fix the accepted form: value=
 * directly followed by a single or double quote, with the text kept raw up to the next quote of
 * the same kind. The search starts at the first case-sensitive csrfToken mark and takes the next
 * value= after it, even inside another element.
 */
#include "graphql/web_tus_upload.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumidrop::graphql {
namespace {

TEST(ExtractCsrfToken, Cases) {
    struct Case {
        const char* name;
        const char* page;
        // std::nullopt means no token may be found; an engaged empty string means a token was
        // found and is empty.
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"double quotes", R"(<input name="csrfToken" value="abc123">)", "abc123"},
        {"single quotes", R"(<input name='csrfToken' value='abc123'>)", "abc123"},
        {"empty token", R"(<input name="csrfToken" value="">)", ""},
        {"unquoted", R"(<input name="csrfToken" value=abc123>)", std::nullopt},
        {"blank before the equals sign", R"(<input name="csrfToken" value ="abc">)", std::nullopt},
        {"blank after the equals sign", R"(<input name="csrfToken" value= "abc">)", std::nullopt},
        {"no closing quote", R"(<input name="csrfToken" value="abc)", std::nullopt},
        {"text ends after value=", R"(<input name="csrfToken" value=)", std::nullopt},
        {"no csrfToken", R"(<input name="token" value="abc">)", std::nullopt},
        {"case matters", R"(<input name="csrftoken" value="abc">)", std::nullopt},
        {"no value after the mark", R"(<input value="x" name="csrfToken">)", std::nullopt},
        {"the value before the mark is not taken",
         R"(<input value="before"><input name="csrfToken" value="after">)", "after"},
        {"mark in a script takes the next value wherever it stands",
         R"(<script>var csrfToken = f();</script><form><input name="user" value="u">)"
         R"(<input name="csrfToken" value="t"></form>)",
         "u"},
        {"the other quote does not close", R"(<input name="csrfToken" value="it's">)", "it's"},
        {"character references stay", R"(<input name="csrfToken" value="a&amp;b">)", "a&amp;b"},
        {"only the first mark is tried", R"(csrfToken value=x csrfToken value="y")", std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts the row's name into any failure message, so a failing row can be told apart inside
        // the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_csrf_token(c.page), c.token);
    }
}

} // namespace
} // namespace lumidrop::graphql
