// An upload as the page starts it: stored settings (the password in a real
// Secret Service), detection, GraphQL, the web session with the tus transfer
// to the reference tus server, and the representation.

#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/server_commands.hpp"
#include "core/settings_store.hpp"
#include "graphql/fake_graphql_instance.hpp"
#include "graphql/tus_reference_server.hpp"
#include "support/log_capture.hpp"
#include "support/open_descriptors.hpp"
#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

using testing::FakeGraphqlInstance;
using testing::LogCapture;
using testing::open_descriptors;
using testing::Sandbox;
using testing::TusReferenceServer;

constexpr std::size_t five_mib = 5 * 1024 * 1024;

// Content is pseudo-random for the given seed, with the first four bytes replaced by a fixed
// header. Distinct seeds keep the files of concurrent uploads apart, so a swap between them would
// show.
std::string jpeg_of(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
    return bytes;
}

class GraphqlUploadEndToEnd : public ::testing::Test {
protected:
    // Settings are saved through the app before each test. The URL carries an extra path and the
    // object type is padded with blanks, so the upload must still reach the GraphQL endpoint and
    // trim the type itself, as objects[0].type shows.
    void SetUp() override {
        Settings settings = fake.settings();
        settings.url += "/service.php/";
        settings.object_type = " physical_object ";
        settings.representation_type = "front";
        auto saved = save_settings(app, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        // The fake passes its tus routes on to the reference server, whose store is
        // sandbox.root()/store, the folder stored_bytes reads.
        fake.forward_tus_to(tus.port());
    }

    std::string stored_bytes(const std::string& upload_id) const {
        return Sandbox::read_file(sandbox.root() / "store" / upload_id);
    }

    // Members are built in declaration order, and tus needs sandbox.root() for its store, so
    // sandbox must stay declared above it. They are destroyed in reverse: the fake goes before the
    // tus server, and the server before the sandbox.
    Sandbox sandbox;
    PlatformAppHandle app;
    TusReferenceServer tus{LUMIDROP_TUS_DIR, sandbox.root() / "store"};
    FakeGraphqlInstance fake;
};

TEST_F(GraphqlUploadEndToEnd, FromTheStoredSettingsToTheRepresentation) {
    const std::string file = jpeg_of(five_mib, 1);
    const auto path = sandbox.write_file("Photo été 2019.JPG", file).string();
    LogCapture log;
    // The object number carries a leading tab and a trailing no-break space; the expectations
    // below show both trimmed away.
    auto result = upload_file(app, path, "\tA-2019-7\u00a0");
    ASSERT_TRUE(result.has_value()) << result.error();

    EXPECT_EQ(result->idno, "A-2019-7");
    EXPECT_TRUE(result->object_created);
    EXPECT_EQ(result->version, ApiVersion::GraphqlV2);
    // The editor address is built on fake.base_url(), without the "/service.php/" that SetUp
    // appended.
    EXPECT_EQ(result->editor_url, fake.base_url() +
                                      "/index.php/editor/objects/ObjectEditor/Edit/object_id/" +
                                      std::to_string(result->object_id));

    auto objects = fake.objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].idno, "A-2019-7");
    EXPECT_EQ(objects[0].type, "physical_object");
    EXPECT_EQ(objects[0].id, result->object_id);

    auto uploads = fake.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(stored_bytes(uploads[0].id) == file);
    const std::string part = uploads[0].file_name;
    // The part name is the clock seconds and the sanitised file name, between a dot and ".part".
    // The blanks and each accented letter of "été" become one underscore each.
    ASSERT_TRUE(std::regex_match(part, std::regex(R"(\.[0-9]+_Photo__t__2019\.JPG\.part)")))
        << part;
    // Removing the dot and ".part" gives the stored media name that the representation must carry.
    const std::string media = FakeGraphqlInstance::stored_prefix + part.substr(1, part.size() - 6);

    auto representations = fake.representations();
    ASSERT_EQ(representations.size(), 1u);
    EXPECT_EQ(representations[0].id, result->representation_id);
    EXPECT_EQ(representations[0].object_id, result->object_id);
    EXPECT_EQ(representations[0].media, media);
    EXPECT_EQ(representations[0].type, "front");

    // The expected sequence runs in this order: detection, Auth, Search, Edit, the seven tus
    // lines, then a second Edit after the transfer. That makes thirteen lines, the count the
    // concurrent test relies on.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Sonde GraphQL (Auth) : HTTP 200 OK, graphql=true",
                               "Backend retenu : GraphQL v2",
                               "GraphQL Auth : HTTP 200 OK",
                               "GraphQL Search : HTTP 200 OK",
                               "GraphQL Edit : HTTP 200 OK",
                               "tus : GET login -> HTTP 200 OK",
                               "tus : POST DoLogin -> HTTP 200 OK (URL finale : " +
                                   fake.base_url() + "/index.php/Dashboard)",
                               "tus : POST session -> HTTP 200 OK",
                               "tus : POST create -> HTTP 201 Created",
                               "tus : PATCH -> HTTP 204 No Content",
                               "tus : POST complete -> 200 OK",
                               "tus : terminé, media_ref = " + media,
                               "GraphQL Edit : HTTP 200 OK",
                           }));
    // None of the credentials, tokens, cookies or keys may appear anywhere in the raw log text,
    // time stamps included.
    const std::string text = log.text();
    for (const char* secret : {FakeGraphqlInstance::password, FakeGraphqlInstance::jwt,
                               FakeGraphqlInstance::csrf_token, FakeGraphqlInstance::session_cookie,
                               FakeGraphqlInstance::session_key, "key-Upload-9902", "TESSID"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST_F(GraphqlUploadEndToEnd, TwoUploadsAtOnceEachGetTheirOwnAnswer) {
    const std::string first = jpeg_of(five_mib, 2);
    const std::string second = jpeg_of(five_mib - 1, 3);
    const auto first_path = sandbox.write_file("B-1.jpg", first).string();
    const auto second_path = sandbox.write_file("B-2.jpg", second).string();
    LogCapture log;
    // Both results start as failures, so a thread that never assigns leaves an error for the
    // asserts to report.
    Result<UploadResult> one = fail("not run");
    Result<UploadResult> two = fail("not run");
    {
        std::jthread a([&] { one = upload_file(app, first_path, "B-1"); });
        std::jthread b([&] { two = upload_file(app, second_path, "B-2"); });
    }
    ASSERT_TRUE(one.has_value()) << one.error();
    ASSERT_TRUE(two.has_value()) << two.error();
    EXPECT_EQ(one->idno, "B-1");
    EXPECT_EQ(two->idno, "B-2");
    EXPECT_NE(one->object_id, two->object_id);
    EXPECT_NE(one->representation_id, two->representation_id);

    // Each file reached the store whole, under its own upload.
    auto uploads = fake.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& upload : uploads) {
        SCOPED_TRACE(upload.file_name);
        // Upload names end in the sanitised file name, so "_B-1.jpg" picks out the upload of the
        // first file.
        const bool is_first = upload.file_name.find("_B-1.jpg") != std::string::npos;
        EXPECT_TRUE(stored_bytes(upload.id) == (is_first ? first : second));
    }
    for (const auto& representation : fake.representations()) {
        // The label is compared with the object number to pair each representation with the upload
        // it belongs to.
        const bool is_first = representation.label == "B-1";
        EXPECT_EQ(representation.object_id, is_first ? one->object_id : two->object_id);
        EXPECT_TRUE(representation.media.ends_with(is_first ? "_B-1.jpg" : "_B-2.jpg"))
            << representation.media;
    }

    // Both uploads' lines, none cut or mixed into another.
    auto lines = log.lines();
    // Thirteen lines per upload, as the single upload of FromTheStoredSettingsToTheRepresentation
    // logs.
    EXPECT_EQ(lines.size(), 2u * 13u);
    // Each line must match one known message whole, so two writes interleaved inside one line
    // would fail the match.
    const std::regex whole(
        R"((Sonde GraphQL \(Auth\) : HTTP 200 OK, graphql=true)"
        R"(|Backend retenu : GraphQL v2|GraphQL (Auth|Search|Edit) : HTTP 200 OK)"
        R"(|tus : (GET login|POST session|POST create|PATCH|POST complete) -> .*)"
        R"(|tus : POST DoLogin -> .*|tus : terminé, media_ref = .*_B-[12]\.jpg))");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(GraphqlCommands, TwentyRoundsKeepTheDescriptorsOfTheFirst) {
    Sandbox sandbox;
    PlatformAppHandle app;
    // The fake takes the tus transfer itself.
    FakeGraphqlInstance fake;
    // The fake gets one type for objects and one for representations before any round, since
    // fetch_types is asserted in every round.
    for (const char* table : {"tq_objects", "tq_object_representations"})
        fake.set_types(table, nlohmann::json::parse(R"([{"code":"image","name":"Image"}])"));
    const Settings settings = fake.settings();
    auto saved = save_settings(app, settings);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const auto path = sandbox.write_file("C.jpg", jpeg_of(1000, 4)).string();
    // The fake's side of each HTTP connection is in this process too.
    auto settled_descriptors = [&] {
        EXPECT_TRUE(fake.server().wait_for_connections_closed(std::chrono::seconds(10)));
        return open_descriptors();
    };
    std::map<int, std::string> after_first;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto result = upload_file(app, path, "C-" + std::to_string(round));
        ASSERT_TRUE(result.has_value()) << result.error();
        auto connection = test_connection(settings);
        ASSERT_TRUE(connection.has_value()) << connection.error();
        auto types = fetch_types(settings);
        ASSERT_TRUE(types.has_value()) << types.error();
        // The first round sets the baseline rather than the state before it, so descriptors the
        // first round opens and keeps are allowed. Every later round must leave exactly the same
        // set.
        if (round == 0) {
            after_first = settled_descriptors();
            continue;
        }
        ASSERT_EQ(settled_descriptors(), after_first);
    }
    // test_connection and fetch_types add no uploads, so exactly one upload per round reached the
    // fake.
    EXPECT_EQ(fake.uploads().size(), 20u);
}

} // namespace
} // namespace lumidrop
