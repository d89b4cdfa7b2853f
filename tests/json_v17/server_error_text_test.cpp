#include "json_v17/server_error_text.hpp"

#include <gtest/gtest.h>

namespace lumidrop::json_v17 {
namespace {

TEST(ServerErrorText, JoinsTextErrorsOrFallsBack) {
    struct Case {
        const char* name;
        const char* value;
        const char* out;
    };
    const Case cases[] = {
        {"texts around a number", R"({"errors":["a",3,"b"]})", "a ; b"},
        {"one text", R"({"ok":false,"errors":["refus"]})", "refus"},
        {"empty array", R"({"errors":[]})", "erreur inconnue du serveur"},
        {"one empty text", R"({"errors":[""]})", "erreur inconnue du serveur"},
        {"two empty texts keep the separator", R"({"errors":["",""]})", " ; "},
        {"errors not an array", R"({"errors":"a"})", "erreur inconnue du serveur"},
        {"no errors member", R"({"ok":false})", "erreur inconnue du serveur"},
        {"not an object", R"(["a"])", "erreur inconnue du serveur"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server_error_text(nlohmann::json::parse(c.value)), c.out);
    }
}

} // namespace
} // namespace lumidrop::json_v17
