#include "app/command_support.hpp"

#include <gtest/gtest.h>

#include "core/records.hpp"

namespace lumidrop {
namespace {

// Whatever way a text takes to its answer, the answer is its JSON string.
TEST(CommandSupport, TextAnswerIsTheJsonStringOfTheText) {
    const std::string cases[] = {
        "",
        "data:image/png;base64,iVBORw0KGgo=",
        "a \"quoted\" word",
        "back\\slash",
        "line\nbreak\x01",
        "café — « x »",
        "caf\xE9.jpg",
        std::string("nul\0inside", 10),
        "\x7F",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto answer = text_answer(text);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, compact_json(nlohmann::json(text)));
    }
}

} // namespace
} // namespace lumidrop
