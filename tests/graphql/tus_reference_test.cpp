/*
 * Checks web_tus_upload against the reference tus server. The fake GraphQL instance forwards its
 * tus routes to a TusReferenceServer that stores into a sandbox folder. The test then reads the
 * stored file and the server's JSON record of it from that folder.
 */
#include <random>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "graphql/fake_graphql_instance.hpp"
#include "graphql/graphql_client.hpp"
#include "graphql/tus_reference_server.hpp"
#include "graphql/web_tus_upload.hpp"
#include "support/sandbox.hpp"

namespace lumidrop::graphql {
namespace {

using testing::FakeGraphqlInstance;
using testing::Sandbox;
using testing::TusReferenceServer;

std::string file_of(std::size_t size) {
    // A fixed seed makes every run send the same pseudo-random bytes, so a mismatch repeats from
    // run to run.
    std::mt19937 random(20261216);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Creation with Upload-Length and Upload-Metadata, then one PATCH at offset
// 0, as the reference server understands them: it must hold the whole file.
TEST(TusReference, StoresTheFileByteForByte) {
    Sandbox sandbox;
    const auto store = sandbox.root() / "store";
    TusReferenceServer tus(LUMIDROP_TUS_DIR, store);
    FakeGraphqlInstance fake;
    fake.forward_tus_to(tus.port());
    auto client = GraphqlClient::from_settings(fake.settings());
    ASSERT_TRUE(client.has_value()) << client.error();

    const std::string file = file_of(5 * 1024 * 1024);
    auto media_ref = web_tus_upload(**client, "Photo été.jpg",
                                    std::as_bytes(std::span(file.data(), file.size())));
    ASSERT_TRUE(media_ref.has_value()) << media_ref.error();

    auto uploads = fake.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_FALSE(uploads[0].id.empty());
    EXPECT_TRUE(Sandbox::read_file(store / uploads[0].id) == file);

    // The server's own record of the upload: complete, under the part name.
    auto info = nlohmann::json::parse(Sandbox::read_file(store / (uploads[0].id + ".json")));
    EXPECT_EQ(info["size"], file.size());
    const std::string part = info["metadata"]["filename"];
    // The part name holds the sanitised file name between a leading dot and ".part". In "Photo
    // été", the blank and each accented letter became one underscore each.
    EXPECT_TRUE(part.starts_with(".") && part.ends_with("_Photo__t_.jpg.part")) << part;
    EXPECT_EQ(info["metadata"]["sessionKey"], FakeGraphqlInstance::session_key);
    // substr(1, size - 6) drops the leading dot and the five characters of ".part". For example,
    // ".7_a.jpg.part" (13 characters) gives "7_a.jpg".
    EXPECT_EQ(*media_ref, FakeGraphqlInstance::stored_prefix + part.substr(1, part.size() - 6));
}

} // namespace
} // namespace lumidrop::graphql
