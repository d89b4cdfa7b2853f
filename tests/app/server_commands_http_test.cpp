/*
 * Runs the server commands against a FakeTessarion over HTTP while capturing the log. Incomplete
 * settings must fail both commands with no request sent and nothing logged. With complete
 * settings, a server that answers neither probe ends test_connection, fetch_types and upload_file
 * with the same unrecognised message. upload_file gets its settings only from the loader; NoFolder
 * has no configuration folder.
 */
#include "app/server_commands.hpp"

#include <gtest/gtest.h>

#include "support/fake_tessarion.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

using testing::FakeTessarion;
using testing::LogCapture;

constexpr const char* unrecognised = "Instance Tessarion non reconnue à cette adresse (ni "
                                     "webservices GraphQL v2, ni API JSON v1.7). Vérifiez l'URL.";

class NoFolder final : public AppHandle {
public:
    // Always fails, so anything the upload needs from the config folder has to come through the
    // loader.
    Result<std::filesystem::path> config_dir() const override { return fail("no folder"); }
};

TEST(ServerCommandsOverTheNetwork, IncompleteSettingsSendNothing) {
    FakeTessarion server;
    LogCapture log;
    Settings no_password{server.base_url(), "marie", "", "", "", ""};
    EXPECT_FALSE(test_connection(no_password));
    EXPECT_FALSE(fetch_types(no_password));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ServerCommandsOverTheNetwork, AnUnknownInstanceEndsEachCommandWithTheDetectionMessage) {
    FakeTessarion server;
    Settings settings{server.base_url(), "marie", "s3cr3t-pw", "", "", ""};
    EXPECT_EQ(test_connection(settings).error(), unrecognised);
    EXPECT_EQ(fetch_types(settings).error(), unrecognised);

    // The upload works with the stored settings, not with the page's.
    testing::Sandbox sandbox;
    auto photo = sandbox.write_file("A-1.png", "\x89PNG").string();
    NoFolder app;
    LogCapture log;
    auto stored = [&](const AppHandle&) -> Result<Settings> { return settings; };
    EXPECT_EQ(upload_file(app, photo, "A-1", stored).error(), unrecognised);
    // Six requests over three commands; the log, captured only from the upload onward, holds its
    // two probe lines.
    EXPECT_EQ(server.request_count(), 6u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Sonde GraphQL (Auth) : HTTP 404 Not Found, graphql=false",
                               "Sonde JSON v1 (auth/login) : HTTP 404 Not Found, json_v1=false"}));
    // The password must not appear anywhere in the log text.
    EXPECT_EQ(log.text().find("s3cr3t-pw"), std::string::npos);
}

} // namespace
} // namespace lumidrop
