/*
 * Checks the JSON forms of the answer records: each to_json output is compact, keeps fields in
 * declaration order and writes ApiVersion as its snake_case tag. It also checks that each of the
 * two ApiVersion values maps to its tag and its display label.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(Records, AnswerFormsAreCompactInDeclaredOrder) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"upload result with negative id and zero representation",
         to_json(UploadResult{"A-1", -5, true, 0, "http://h/x", ApiVersion::JsonV17}),
         R"({"idno":"A-1","object_id":-5,"object_created":true,"representation_id":0,)"
         R"("editor_url":"http://h/x","version":"json_v17"})"},
        {"connection info",
         to_json(ConnectionInfo{"Marie", ApiVersion::GraphqlV2, "GraphQL v2"}),
         R"({"username":"Marie","version":"graphql_v2","version_label":"GraphQL v2"})"},
        {"file info at the size limit", to_json(FileInfo{"a.jpg", "a", 5242880}),
         R"({"filename":"a.jpg","idno":"a","size":5242880})"},
        {"type lists",
         to_json(TypeLists{{{"image", "Image"}}, {}}),
         R"({"object_types":[{"code":"image","name":"Image"}],"representation_types":[]})"},
        {"settings strings keep slash and accents, escape controls",
         to_json(Settings{"https://h/é", "a\"b\\", "\b\f\n\r\t", "\x01\x1f", "", "/"}),
         R"({"url":"https://h/é","login":"a\"b\\","password":"\b\f\n\r\t",)"
         R"("object_type":"\u0001\u001f","representation_type":"","import_path":"/"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.json, c.expected);
    }
}

TEST(Records, ApiVersionFormsAndLabels) {
    EXPECT_EQ(api_version_json(ApiVersion::JsonV17), "json_v17");
    EXPECT_EQ(api_version_label(ApiVersion::JsonV17), "API JSON v1.7");
    EXPECT_EQ(api_version_json(ApiVersion::GraphqlV2), "graphql_v2");
    EXPECT_EQ(api_version_label(ApiVersion::GraphqlV2), "GraphQL v2");
}

} // namespace
} // namespace lumidrop
