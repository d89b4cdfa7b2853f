/*
 * Drives the backend detection against a fake instance on a local port. Detection first posts a
 * GraphQL typename query to the Auth service and takes GraphQL v2 when the JSON answer looks like
 * GraphQL, whatever its status. Otherwise it sends a GET with basic credentials to auth/login and
 * takes JSON v1.7 when the answer holds a boolean ok. Each probe logs one line and a chosen
 * backend logs a third; with neither recognised, the error is the unrecognised-instance text. The
 * tests also cover URL forms, network failures, timeouts, oversized bodies and the building of the
 * client.
 */
#include "app/detection.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "graphql/graphql_client.hpp"
#include "http/http_client.hpp"
#include "http/streaming_server.hpp"
#include "json_v17/json_v17_client.hpp"
#include "support/fake_tessarion.hpp"
#include "support/log_capture.hpp"
#include "support/peak_memory.hpp"

namespace lumidrop {
namespace {

using testing::FakeTessarion;
using testing::LogCapture;
using testing::PeakMemory;
using testing::RecordedRequest;
using testing::Reply;
using testing::StreamingServer;
using Lines = std::vector<std::string>;

// The error every failed detection returns, compared verbatim.
constexpr const char* unrecognised = "Instance Tessarion non reconnue à cette adresse (ni "
                                     "webservices GraphQL v2, ni API JSON v1.7). Vérifiez l'URL.";

// Settings with a login and a password and the remaining three fields empty; the password is
// searched for in the logs below.
Settings settings_for(const std::string& url) {
    return Settings{url, "marie", "s3cr3t-pw", "", "", ""};
}

TEST(Detection, GraphqlShapedAnswersWhateverTheStatus) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // A body counts as GraphQL when it is a JSON object with data, even null, or with an errors
    // array holding an object that has a message of any type. A 401 or 500 status does not matter,
    // and white space around the object is allowed.
    const Case cases[] = {
        {"data", Reply::json(R"({"data":{"__typename":"Query"}})")},
        {"data null, 401", Reply::json(R"({"data":null})", 401)},
        {"errors with message, 500", Reply::json(R"({"errors":[{"message":"boom"}]})", 500)},
        {"message that is not a text", Reply::json(R"({"errors":["x",{"message":5}]})")},
        {"white space around", Reply::json(" \n{\"data\":1}\n ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTessarion server;
        // The JSON probe is served too, so a request count of one shows that the second probe was
        // skipped rather than failed.
        server.on("POST", "/service.php/Auth", [&](const RecordedRequest&) { return c.reply; });
        server.serve_json_v17_probe("marie", "s3cr3t-pw");
        LogCapture log;
        auto version = probe_api_version(settings_for(server.base_url()));
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(*version, ApiVersion::GraphqlV2);
        EXPECT_EQ(log.lines(), (Lines{"Sonde GraphQL (Auth) : HTTP " +
                                          http::status_text(c.reply.status) + ", graphql=true",
                                      "Backend retenu : GraphQL v2"}));
        // An instance answering both is GraphQL: the password never leaves.
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST(Detection, OtherAnswersFallBackToTheJsonProbe) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // Not GraphQL: errors that are empty or have no message object, a top-level array, HTML, an
    // empty body, text after the JSON, or a 404. Each case falls through to the JSON probe, which
    // then succeeds.
    const Case cases[] = {
        {"empty errors", Reply::json(R"({"errors":[]})")},
        {"errors of texts", Reply::json(R"({"errors":["a","b"]})")},
        {"errors without message", Reply::json(R"({"errors":[{"code":1}]})")},
        {"top-level array", Reply::json(R"([{"data":1}])")},
        {"html page", Reply::html("<!DOCTYPE html><html><body>login</body></html>")},
        {"empty body", Reply::empty(200)},
        {"trailing text", Reply::json(R"({"data":1} x)")},
        {"not found", Reply::json("{}", 404)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTessarion server;
        server.on("POST", "/service.php/Auth", [&](const RecordedRequest&) { return c.reply; });
        server.serve_json_v17_probe("marie", "s3cr3t-pw");
        LogCapture log;
        auto version = probe_api_version(settings_for(server.base_url()));
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(*version, ApiVersion::JsonV17);
        EXPECT_EQ(log.lines(), (Lines{"Sonde GraphQL (Auth) : HTTP " +
                                          http::status_text(c.reply.status) + ", graphql=false",
                                      "Sonde JSON v1 (auth/login) : HTTP 200 OK, json_v1=true",
                                      "Backend retenu : API JSON v1.7"}));
    }
}

TEST(Detection, JsonProbeJudgesOkAsABoolean) {
    struct Case {
        const char* name;
        Reply reply;
        bool recognised;
    };
    // ok must be a JSON boolean, either value and under any status; "true" as text, a missing ok,
    // an array or HTML are not recognised.
    const Case cases[] = {
        {"ok true", Reply::json(R"({"ok":true})"), true},
        {"ok false, 401", Reply::json(R"({"ok":false,"errors":["bad login"]})", 401), true},
        {"ok as text", Reply::json(R"({"ok":"true"})"), false},
        {"ok absent", Reply::json(R"({"errors":[]})"), false},
        {"array", Reply::json(R"([{"ok":true}])"), false},
        {"html, 500", Reply::html("<html>oops</html>", 500), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTessarion server;
        // Only the JSON probe is routed; the Auth POST gets the fake's 404, as the expected first
        // log line shows.
        server.on("GET", "/service.php/auth/login",
                  [&](const RecordedRequest&) { return c.reply; });
        LogCapture log;
        auto version = probe_api_version(settings_for(server.base_url()));
        std::string json_line = "Sonde JSON v1 (auth/login) : HTTP " +
                                http::status_text(c.reply.status) +
                                ", json_v1=" + (c.recognised ? "true" : "false");
        if (c.recognised) {
            ASSERT_TRUE(version) << version.error();
            EXPECT_EQ(*version, ApiVersion::JsonV17);
            EXPECT_EQ(log.lines(),
                      (Lines{"Sonde GraphQL (Auth) : HTTP 404 Not Found, graphql=false", json_line,
                             "Backend retenu : API JSON v1.7"}));
        } else {
            // With both probes refused, no line naming a chosen backend is logged.
            ASSERT_FALSE(version);
            EXPECT_EQ(version.error(), unrecognised);
            EXPECT_EQ(
                log.lines(),
                (Lines{"Sonde GraphQL (Auth) : HTTP 404 Not Found, graphql=false", json_line}));
        }
    }
}

TEST(Detection, WhatEachProbeSends) {
    // The base URL may end with nothing, a slash, the service path with or without a slash, or
    // index.php with two slashes; each must reach the same two targets.
    for (const char* suffix : {"", "/", "/service.php", "/service.php/", "/index.php//"}) {
        SCOPED_TRACE(suffix);
        FakeTessarion server;
        server.serve_json_v17_probe("marie", "s3cr3t-pw");
        ASSERT_TRUE(probe_api_version(settings_for(server.base_url() + suffix)));
        auto sent = server.requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, "/service.php/Auth");
        EXPECT_EQ(sent[0].body, R"({"query":"query { __typename }"})");
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        // The GraphQL probe carries no Authorization header; only the JSON probe sends the
        // credentials, as Basic auth.
        EXPECT_FALSE(sent[0].header("Authorization"));
        EXPECT_EQ(sent[1].method, "GET");
        EXPECT_EQ(sent[1].target, "/service.php/auth/login");
        EXPECT_EQ(sent[1].body, "");
        EXPECT_EQ(sent[1].basic_credentials(),
                  (std::pair<std::string, std::string>{"marie", "s3cr3t-pw"}));
    }
}

TEST(Detection, NetworkFailuresOfBothProbes) {
    std::string closed;
    {
        FakeTessarion gone;
        closed = gone.base_url();
    }
    for (const std::string& url :
         {closed, std::string("http://[not-an-address"), std::string("http://exa mple.org")}) {
        SCOPED_TRACE(url);
        LogCapture log;
        auto version = probe_api_version(settings_for(url));
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error(), unrecognised);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // Each failure line carries a non-empty cause after its prefix, and the password appears
        // nowhere in the log.
        EXPECT_TRUE(lines[0].starts_with("Sonde GraphQL (Auth) : échec réseau : ")) << lines[0];
        EXPECT_GT(lines[0].size(), std::string("Sonde GraphQL (Auth) : échec réseau : ").size());
        EXPECT_TRUE(lines[1].starts_with("Sonde JSON v1 (auth/login) : échec réseau : "))
            << lines[1];
        EXPECT_EQ(log.text().find("s3cr3t-pw"), std::string::npos);
    }
}

TEST(Detection, ABodyCutByTheTimeoutCountsAsEmpty) {
    FakeTessarion server;
    server.on("POST", "/service.php/Auth", [](const RecordedRequest&) {
        Reply reply = Reply::json(R"({"data":{"__typename":"Query"}})");
        // The reply stalls after its headers and the one-second limit passed to the probe cuts the
        // body. What arrived is judged as an empty body, so GraphQL is not found and the JSON
        // probe decides.
        reply.stall_after_headers = 3;
        return reply;
    });
    server.serve_json_v17_probe("marie", "s3cr3t-pw");
    LogCapture log;
    auto version = probe_api_version(settings_for(server.base_url()), std::chrono::seconds{1});
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, ApiVersion::JsonV17);
    EXPECT_EQ(log.lines().at(0), "Sonde GraphQL (Auth) : HTTP 200 OK, graphql=false");
}

// Both probes meet a server that would send 1 GiB, or 60 MiB that are no
// JSON: the first is refused as a failed send, and the second never runs
// while the first one's body is still held.
TEST(Detection, LargeAnswersCostOneBodyAtMost) {
    // Worked through: the 1 GiB body exceeds the 64 MiB cap, so both probes fail on the send. The
    // 60 MiB body is read but is no JSON. Two such bodies held at once would be 120 MiB, above the
    // 96 MiB bound checked below.
    constexpr std::uint64_t mib = 1024 * 1024;
    struct Case {
        const char* name;
        std::uint64_t length;
        std::string graphql_line;
        std::string json_line;
    };
    const std::string cause = "échec réseau : Réponse du serveur trop volumineuse (plus de 64 Mio)";
    const Case cases[] = {
        {"1 GiB", 1024 * mib, "Sonde GraphQL (Auth) : " + cause,
         "Sonde JSON v1 (auth/login) : " + cause},
        {"60 MiB", 60 * mib, "Sonde GraphQL (Auth) : HTTP 200 OK, graphql=false",
         "Sonde JSON v1 (auth/login) : HTTP 200 OK, json_v1=false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t length = c.length;
        StreamingServer server(
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n",
            [length](std::uint64_t sent) {
                // Serves the declared length in chunks of at most 64 KiB of 'a', with the last one
                // shorter: min(length - sent, 65536).
                return std::string(std::min<std::uint64_t>(length - sent, 64 * 1024), 'a');
            });
        LogCapture log;
        PeakMemory peak;
        auto version = probe_api_version(settings_for(server.url("")));
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error(), unrecognised);
        EXPECT_EQ(log.lines(), (Lines{c.graphql_line, c.json_line}));
        // The peak is checked only where the platform lets it be measured.
        if (peak.measurable()) {
            EXPECT_LT(peak.growth(), 96) << "MiB";
        }
    }
}

// The real 20-second limits: the detection gives up after about 40 seconds.
TEST(Detection, SilentServerEndsAfterBothProbeLimits) {
    FakeTessarion server;
    // Neither probe gets an answer, so each waits out its full limit; two 20-second probes put the
    // elapsed time between 39 and 50 seconds.
    server.never_answer(true);
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    auto backend = detect_backend(settings_for(server.base_url()));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error(), unrecognised);
    EXPECT_GE(elapsed, std::chrono::seconds{39});
    EXPECT_LT(elapsed, std::chrono::seconds{50});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Sonde GraphQL (Auth) : échec réseau : ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("Sonde JSON v1 (auth/login) : échec réseau : ")) << lines[1];
}

// Whatever the client constructors give, the detection hands it on unchanged.
TEST(Detection, BuildsTheClientOfTheGenerationFound) {
    FakeTessarion graphql_server;
    graphql_server.serve_graphql_probe();
    Settings settings = settings_for(graphql_server.base_url());
    auto backend = detect_backend(settings);
    // Whatever the constructor returns for these settings, success or error, detect_backend must
    // return the same outcome.
    auto direct = graphql::GraphqlClient::from_settings(settings);
    if (direct) {
        ASSERT_TRUE(backend) << backend.error();
        EXPECT_EQ((*backend)->api_version(), ApiVersion::GraphqlV2);
    } else {
        ASSERT_FALSE(backend);
        EXPECT_EQ(backend.error(), direct.error());
    }

    FakeTessarion json_server;
    json_server.serve_json_v17_probe("marie", "s3cr3t-pw");
    settings = settings_for(json_server.base_url());
    LogCapture log;
    backend = detect_backend(settings);
    auto direct_v17 = json_v17::JsonV17Client::from_settings(settings);
    if (direct_v17) {
        ASSERT_TRUE(backend) << backend.error();
        EXPECT_EQ((*backend)->api_version(), ApiVersion::JsonV17);
    } else {
        ASSERT_FALSE(backend);
        EXPECT_EQ(backend.error(), direct_v17.error());
    }
    // A constructor's error comes after the choice is logged.
    EXPECT_EQ(log.lines().at(2), "Backend retenu : API JSON v1.7");
}

} // namespace
} // namespace lumidrop
