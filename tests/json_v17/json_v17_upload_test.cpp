#include "json_v17/json_v17_client.hpp"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "json_v17/fake_json_v17_instance.hpp"
#include "support/log_capture.hpp"
#include "support/open_descriptors.hpp"
#include "support/sandbox.hpp"
#include "support/ssh_test_env.hpp"

namespace lumidrop::json_v17 {
namespace {

namespace fs = std::filesystem;
using testing::FakeJsonV17Instance;
using testing::LogCapture;
using testing::open_descriptors;
using testing::RecordedRequest;
using testing::Reply;
using testing::Sandbox;
using testing::SshdLogSince;
using testing::SshTestEnv;

std::string as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::byte> content_of(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>(i * 7 + 3);
    return bytes;
}

TEST(JsonV17Upload, CreatesTheObjectFromTheDepositAndRemovesIt) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    LogCapture log;
    FakeJsonV17Instance instance(env.user, env.password,
                                 R"({"ok":false,"errors":["Item does NOT exist"]})",
                                 R"({"ok":true,"object_id":512})");
    auto start_folder = fs::canonical(env.start_folder).string();
    auto settings = instance.settings(start_folder + "/");
    settings.object_type = " ca_obj ";
    auto client = JsonV17Client::from_settings(settings);
    ASSERT_TRUE(client) << client.error();
    auto content = content_of(300000);

    SshdLogSince sshd(env.sshd_log);
    auto before = std::chrono::system_clock::now();
    auto result = (*client)->upload("A 1/2", "photo é.jpg", content);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->idno, "A 1/2");
    EXPECT_EQ(result->object_id, 512);
    EXPECT_TRUE(result->object_created);
    EXPECT_EQ(result->representation_id, 0);
    EXPECT_EQ(result->version, ApiVersion::JsonV17);
    EXPECT_EQ(result->editor_url, instance.server().base_url() +
                                      "/index.php/editor/objects/ObjectEditor/Edit/object_id/512");

    auto requests = instance.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/service.php/item/tq_objects/id/A%201%2F2");
    for (const auto& request : requests)
        EXPECT_EQ(request.basic_credentials(),
                  (std::pair<std::string, std::string>{env.user, env.password}));

    // The name carries the second of the upload and the sanitised file name.
    auto body = nlohmann::json::parse(requests[1].body);
    std::string media = body["representations"][0]["media"];
    std::string name = fs::path(media).filename();
    auto stamp = std::stoll(name.substr(0, name.find('_')));
    EXPECT_NEAR(static_cast<double>(stamp),
                static_cast<double>(std::chrono::system_clock::to_time_t(before)), 5.0);
    EXPECT_TRUE(name.ends_with("_photo__.jpg")) << name;
    EXPECT_EQ(requests[1].body,
              R"({"intrinsic_fields":{"idno":"A 1/2","type_id":"ca_obj"},)"
              R"("preferred_labels":[{"name":"A 1/2"}],"related":{"tq_objects":[]},)"
              R"("representations":[{"media":")" +
                  start_folder + "/" + name + R"(","primary":true,"type":"front"}]})");

    EXPECT_EQ(instance.media_at_creation(), as_text(content));
    EXPECT_TRUE(fs::is_empty(env.start_folder));
    EXPECT_EQ(
        std::ranges::count(Sandbox::read_file(sandbox.config_dir() / "known_hosts.txt"), '\n'), 1);

    // The deposit's connection said goodbye and was over before sshd took
    // the removal's; the removal's said goodbye before the upload returned.
    auto sshd_lines = sshd.text();
    auto ports = sshd.connection_ports();
    ASSERT_EQ(ports.size(), 2u) << sshd_lines;
    auto deposit_goodbye = sshd_lines.find(SshdLogSince::goodbye_line(ports[0]));
    ASSERT_NE(deposit_goodbye, std::string::npos) << sshd_lines;
    EXPECT_LT(deposit_goodbye, sshd_lines.find(SshdLogSince::accepted_line(ports[1])))
        << sshd_lines;
    EXPECT_NE(sshd_lines.find(SshdLogSince::goodbye_line(ports[1])), std::string::npos)
        << sshd_lines;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "JSON v1 item/tq_objects/id/A%201%2F2 : HTTP 404 Not Found",
                               "SFTP : déposé " + name + " -> " + start_folder + "/" + name,
                               "JSON v1 item/tq_objects : HTTP 200 OK",
                           }));
}

TEST(JsonV17Upload, WithoutImportFolderTheMediaIsTheAbsolutePath) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // "ok" true without an identifier counts as no object.
    FakeJsonV17Instance instance(env.user, env.password, R"({"ok":true})",
                                 R"({"ok":true,"object_id":7})");
    auto settings = instance.settings(" / ");
    settings.representation_type = "original";
    auto client = JsonV17Client::from_settings(settings);
    ASSERT_TRUE(client);
    auto result = (*client)->upload("B-3", "scan.pdf", content_of(10));
    ASSERT_TRUE(result) << result.error();

    auto body = nlohmann::json::parse(instance.server().requests().back().body);
    EXPECT_FALSE(body["intrinsic_fields"].contains("type_id"));
    EXPECT_EQ(body["representations"][0]["type"], "original");
    std::string media = body["representations"][0]["media"];
    EXPECT_EQ(fs::path(media).parent_path(), fs::canonical(env.start_folder));
    EXPECT_EQ(instance.media_at_creation(), as_text(content_of(10)));
    EXPECT_TRUE(fs::is_empty(env.start_folder));
}

TEST(JsonV17Upload, FailedCreationStillRemovesTheDeposit) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    struct Case {
        const char* reply;
        std::string error;
    };
    const Case cases[] = {
        {R"({"ok":false,"errors":["idno taken","type"]})",
         "Création de l'objet « C » échouée : idno taken ; type"},
        {R"({"ok":true,"object_id":"12"})",
         "Création de l'objet « C » : aucun identifiant retourné."},
        {R"({"ok":true,"object_id":12.5})",
         "Création de l'objet « C » : aucun identifiant retourné."},
        {R"({"ok":true,"object_id":9223372036854775808})",
         "Création de l'objet « C » : aucun identifiant retourné."},
        {R"({"ok":true,"intrinsic_fields":{"object_id":3}})",
         "Création de l'objet « C » : aucun identifiant retourné."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeJsonV17Instance instance(env.user, env.password, R"({"ok":true})", c.reply);
        auto client =
            JsonV17Client::from_settings(instance.settings(fs::canonical(env.start_folder)));
        ASSERT_TRUE(client);
        auto result = (*client)->upload("C", "c.png", content_of(64));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(instance.media_at_creation().has_value());
        EXPECT_TRUE(fs::is_empty(env.start_folder));
    }
}

TEST(JsonV17Upload, FailingCleanUpOnlyLogsItsLine) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    LogCapture log;
    FakeJsonV17Instance instance(env.user, env.password, R"({"ok":true})",
                                 R"({"ok":true,"object_id":99})");
    // The server takes the file away itself before the removal comes.
    instance.on_create([](const std::string& media) { fs::remove(media); });
    auto client = JsonV17Client::from_settings(instance.settings(""));
    ASSERT_TRUE(client);
    auto result = (*client)->upload("D", "d.jpg", content_of(5));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->object_id, 99);
    auto media = nlohmann::json::parse(
                     instance.server().requests().back().body)["representations"][0]["media"]
                     .get<std::string>();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "Nettoyage SFTP de " + media + " : Suppression de « " + media +
                                      " » sur le serveur impossible : 2: No such file");
}

TEST(JsonV17Upload, FailedDepositSendsNoCreation) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    FakeJsonV17Instance instance(env.user, env.password, R"({"ok":true})",
                                 R"({"ok":true,"object_id":1})");
    auto settings = instance.settings("");
    settings.password = "not-" + env.password;
    auto client = JsonV17Client::from_settings(settings);
    ASSERT_TRUE(client);
    auto result = (*client)->upload("E", "e.jpg", content_of(5));
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "Authentification SFTP refusée : vérifiez le login et le mot de passe (compte serveur).");
    EXPECT_EQ(instance.server().request_count(), 1u);

    fs::permissions(env.start_folder, fs::perms::owner_write, fs::perm_options::remove);
    client = JsonV17Client::from_settings(instance.settings(""));
    result = (*client)->upload("E", "e.jpg", content_of(5));
    fs::permissions(env.start_folder, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Création du fichier « ")) << result.error();
    EXPECT_TRUE(
        result.error().ends_with("_e.jpg » sur le serveur impossible : 3: Permission denied"))
        << result.error();
    EXPECT_EQ(instance.server().request_count(), 2u);
}

TEST(JsonV17Upload, TwentyRoundsKeepTheDescriptorsOfTheFirst) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    FakeJsonV17Instance instance(env.user, env.password, R"({"ok":true})",
                                 R"({"ok":true,"object_id":3})");
    instance.server().on_prefix("GET", "/service.php/model/", [](const RecordedRequest&) {
        return Reply::json(R"({"ok":true,"image":{"type_info":{"idno":"image"}}})");
    });
    // The fake's side of each HTTP connection is in this process too.
    auto settled_descriptors = [&] {
        EXPECT_TRUE(instance.server().wait_for_connections_closed(std::chrono::seconds(10)));
        return open_descriptors();
    };
    std::map<int, std::string> after_first;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A client for each command, as the program builds them.
        auto client = [&] {
            auto made = JsonV17Client::from_settings(instance.settings(""));
            EXPECT_TRUE(made);
            return std::move(*made);
        };
        auto result = client()->upload("R-" + std::to_string(round), "r.jpg", content_of(1000));
        ASSERT_TRUE(result) << result.error();
        auto user = client()->test_connection();
        ASSERT_TRUE(user) << user.error();
        for (const char* table : {"tq_objects", "tq_object_representations"}) {
            auto types = client()->list_types(table);
            ASSERT_TRUE(types);
            EXPECT_EQ(types->size(), 1u);
        }
        if (round == 0) {
            after_first = settled_descriptors();
            continue;
        }
        ASSERT_EQ(settled_descriptors(), after_first);
    }
    EXPECT_TRUE(fs::is_empty(env.start_folder));
}

} // namespace
} // namespace lumidrop::json_v17
