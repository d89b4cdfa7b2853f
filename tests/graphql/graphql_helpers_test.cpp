/*
 * Tests the helpers that read GraphQL replies and build documents: collecting error messages,
 * reading a mutation's errors or id from data under an operation name, and escaping text for a
 * GraphQL string literal. The operation name is used as a JSON pointer token, so tokens that are
 * not valid find nothing.
 */
#include "graphql/graphql_helpers.hpp"

#include <gtest/gtest.h>

namespace lumidrop::graphql {
namespace {

using nlohmann::json;

// Only string messages are kept, in order; a value that is not an array gives an empty list.
TEST(GraphqlHelpers, CollectErrorMessagesTakesTextMessagesInOrder) {
    auto errors = json::parse(R"([{"message":"a"},{"message":3},"x",{},{"message":"b"}])");
    EXPECT_EQ(collect_error_messages(errors), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(collect_error_messages(json::object()).empty());
}

TEST(GraphqlHelpers, MutationErrors) {
    struct Case {
        const char* name;
        const char* data;
        std::optional<std::string> out;
    };
    // Text is the context, " : ", then messages joined by " ; ". A non-empty errors array with no
    // string message still gives "C : ". Anything else gives nullopt.
    const Case cases[] = {
        {"one message", R"({"add":{"errors":[{"message":"x"}]}})", "C : x"},
        {"two messages", R"({"add":{"errors":[{"message":"x"},{"message":"y"}]}})", "C : x ; y"},
        {"no text message ends with the separator", R"({"add":{"errors":[{"code":1}]}})", "C : "},
        {"empty array", R"({"add":{"errors":[]}})", std::nullopt},
        {"errors not an array", R"({"add":{"errors":"x"}})", std::nullopt},
        {"no such operation", R"({"other":{"errors":[{"message":"x"}]}})", std::nullopt},
        {"data null", "null", std::nullopt},
        {"operation is an array", R"({"add":[{"message":"x"}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mutation_errors(json::parse(c.data), "add", "C"), c.out);
    }
}

TEST(GraphqlHelpers, MutationId) {
    struct Case {
        const char* name;
        const char* data;
        std::optional<std::int64_t> out;
    };
    // The id must be an integer that fits int64 or an array whose first element is one. Digit
    // strings and floats, 4.0 and 1e2 included, do not count, and 2^63 is out of range.
    const Case cases[] = {
        {"integer", R"({"add":{"id":42}})", 42},
        {"negative", R"({"add":{"id":-3}})", -3},
        {"largest signed", R"({"add":{"id":9223372036854775807}})", INT64_MAX},
        {"above signed range", R"({"add":{"id":9223372036854775808}})", std::nullopt},
        {"array takes the first", R"({"add":{"id":[7,8]}})", 7},
        {"array whose first is not a number", R"({"add":{"id":["7",8]}})", std::nullopt},
        {"empty array", R"({"add":{"id":[]}})", std::nullopt},
        {"text of digits", R"({"add":{"id":"42"}})", std::nullopt},
        {"fraction", R"({"add":{"id":4.0}})", std::nullopt},
        {"exponent", R"({"add":{"id":1e2}})", std::nullopt},
        {"absent", R"({"add":{}})", std::nullopt},
        {"data not an object", "[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mutation_id(json::parse(c.data), "add"), c.out);
    }
}

TEST(GraphqlHelpers, OperationThatIsNotAValidPointerTokenYieldsNothing) {
    const auto data = json::parse(R"({"a":[{"id":1,"errors":[{"message":"x"}]}]})");
    // "~" and "~2" are invalid escapes, "a/x" and "a/01" are not valid array indexes, and "a/-"
    // points past the end, so each finds nothing instead of reaching the object inside array a.
    for (const char* operation : {"~", "a~2", "a/x", "a/-", "a/01"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(mutation_id(data, operation), std::nullopt);
        EXPECT_EQ(mutation_errors(data, operation, "C"), std::nullopt);
    }
    // An escaped token is still looked up as written.
    EXPECT_EQ(mutation_id(json::parse(R"({"a/b":{"id":5}})"), "a~1b"), 5);
}

TEST(GraphqlHelpers, EscapeGraphqlString) {
    // Backslash, quote and newline become two-character escapes; a carriage return is escaped too,
    // while tab, non-ASCII text and byte 0x01 pass through unchanged.
    EXPECT_EQ(escape_graphql_string("\\\"\n"), "\\\\\\\"\\n");
    EXPECT_EQ(escape_graphql_string("a\r\tb\u00E9\x01"), "a\\r\tb\u00E9\x01");
    EXPECT_EQ(escape_graphql_string(""), "");
}

} // namespace
} // namespace lumidrop::graphql
