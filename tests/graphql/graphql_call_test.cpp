/*
 * Tests graphql_call, which posts a GraphQL document to /service.php/<name> under a base address
 * and returns either the reply's data member or an error text, logging a status line and, for
 * GraphQL errors, a second line. The first test runs a table of replies through one fake server
 * and one HTTP client: it re-registers the Schema route with each case's reply and captures that
 * call's log. The second test checks the request on the wire, with and without a token, and that
 * the log shows neither the token nor the document. The third test aims at a server already gone.
 */
#include "graphql/graphql_call.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_tessarion.hpp"
#include "support/log_capture.hpp"

namespace lumidrop::graphql {
namespace {

using nlohmann::json;
using testing::FakeTessarion;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

// Shared client with a 30-second timeout; EXPECT rather than ASSERT because gtest's fatal
// assertions need a function returning void.
http::Client client() {
    auto made = http::Client::create({.timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
}

// Concatenates count copies of unit, so a count of 0 gives the empty string; used to build deep
// nesting and long multibyte text.
std::string repeat(const std::string& unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(GraphqlCall, JudgesTheReply) {
    struct Case {
        const char* name;
        Reply reply;
        // The data on success, dumped; nullopt when the call must fail.
        std::optional<std::string> data;
        // Exact error text expected when data is nullopt; ignored on success.
        std::string error;
        // Every log line the call must write, in order and with nothing else.
        std::vector<std::string> log;
    };
    // 127 nested arrays still parse, so that case fails later for lacking data; 128 are read as
    // non-JSON. nested_128 is 256 characters, so its substr(0, 300) in the expected log is the
    // whole string.
    const std::string nested_127 = repeat("[", 127) + repeat("]", 127);
    const std::string nested_128 = repeat("[", 128) + repeat("]", 128);
    // 400 copies of a two-byte UTF-8 character make 800 bytes; the log excerpt must be 300
    // characters (600 bytes), so cutting at 300 bytes would fail.
    const std::string accents = repeat("é", 400);
    // Non-empty errors decide first, even over a 500 status and present data; messages that are
    // not strings are dropped and the rest joined with " ; ". JSON with a refused status gives the
    // HTTP error text. A body that is not JSON names the status and reason phrase, and 599 has no
    // standard phrase. Empty errors arrays are ignored, and a value with no data member fails for
    // lacking data.
    const std::vector<Case> cases{
        {"data object",
         Reply::json(R"({"data":{"a":1}})"),
         R"({"a":1})",
         "",
         {"GraphQL Schema : HTTP 200 OK"}},
        {"white space around the value",
         Reply::json(" \n{\"data\":[1]}\r\n\t"),
         "[1]",
         "",
         {"GraphQL Schema : HTTP 200 OK"}},
        {"data null",
         Reply::json(R"({"data":null})"),
         "null",
         "",
         {"GraphQL Schema : HTTP 200 OK"}},
        {"empty errors array is ignored",
         Reply::json(R"({"errors":[],"data":{"x":true}})"),
         R"({"x":true})",
         "",
         {"GraphQL Schema : HTTP 200 OK"}},
        {"empty body",
         Reply::empty(200),
         std::nullopt,
         "Réponse invalide du serveur (HTTP 200 OK) : vérifiez l'adresse de l'instance.",
         {"GraphQL Schema : HTTP 200 OK, réponse non-JSON : "}},
        {"html page, status of our own table",
         Reply::html("<html>perdu</html>", 404),
         std::nullopt,
         "Réponse invalide du serveur (HTTP 404 Not Found) : vérifiez l'adresse de l'instance.",
         {"GraphQL Schema : HTTP 404 Not Found, réponse non-JSON : <html>perdu</html>"}},
        {"excerpt is 300 characters, not bytes",
         Reply::text(accents, "text/plain", 200),
         std::nullopt,
         "Réponse invalide du serveur (HTTP 200 OK) : vérifiez l'adresse de l'instance.",
         {"GraphQL Schema : HTTP 200 OK, réponse non-JSON : " + repeat("é", 300)}},
        {"text after the value",
         Reply::json(R"({"data":{}} x)"),
         std::nullopt,
         "Réponse invalide du serveur (HTTP 200 OK) : vérifiez l'adresse de l'instance.",
         {R"(GraphQL Schema : HTTP 200 OK, réponse non-JSON : {"data":{}} x)"}},
        {"a NUL byte after the value",
         Reply::json(std::string("{\"data\":{}}\0x", 13)),
         std::nullopt,
         "Réponse invalide du serveur (HTTP 200 OK) : vérifiez l'adresse de l'instance.",
         {"GraphQL Schema : HTTP 200 OK, réponse non-JSON : " +
          std::string("{\"data\":{}}\0x", 13)}},
        {"127 levels are JSON",
         Reply::json(nested_127),
         std::nullopt,
         "Réponse GraphQL sans données.",
         {"GraphQL Schema : HTTP 200 OK"}},
        {"128 levels are not",
         Reply::json(nested_128),
         std::nullopt,
         "Réponse invalide du serveur (HTTP 200 OK) : vérifiez l'adresse de l'instance.",
         {"GraphQL Schema : HTTP 200 OK, réponse non-JSON : " + nested_128.substr(0, 300)}},
        {"errors win over a 500 and over data",
         Reply::json(R"({"errors":[{"message":"a"},{"message":3},{"message":"b"}],"data":{}})",
                     500),
         std::nullopt,
         "a ; b",
         {"GraphQL Schema : HTTP 500 Internal Server Error", "GraphQL Schema : erreurs : a ; b"}},
        {"errors without text messages fail with the empty text",
         Reply::json(R"({"errors":[{"code":1},"x"]})"),
         std::nullopt,
         "",
         {"GraphQL Schema : HTTP 200 OK", "GraphQL Schema : erreurs : "}},
        {"JSON with a refused status",
         Reply::json("{}", 401),
         std::nullopt,
         "Erreur HTTP 401 Unauthorized du serveur Tessarion.",
         {"GraphQL Schema : HTTP 401 Unauthorized"}},
        {"status without a phrase",
         Reply::json(R"({"data":1})", 599),
         std::nullopt,
         "Erreur HTTP 599 <unknown status code> du serveur Tessarion.",
         {"GraphQL Schema : HTTP 599 <unknown status code>"}},
        {"empty array",
         Reply::json("[]"),
         std::nullopt,
         "Réponse GraphQL sans données.",
         {"GraphQL Schema : HTTP 200 OK"}},
        {"object without data",
         Reply::json(R"({"other":1})"),
         std::nullopt,
         "Réponse GraphQL sans données.",
         {"GraphQL Schema : HTTP 200 OK"}},
    };

    FakeTessarion server;
    const auto http = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's reply is served for the Schema route; the lambda captures c by reference, and
        // c lives until the iteration ends.
        server.on("POST", "/service.php/Schema", [&](const RecordedRequest&) { return c.reply; });
        // A fresh capture per case, so the compared lines are only those of this one call.
        LogCapture log;
        // The name "Schema" picks both the path /service.php/Schema and the "GraphQL Schema :"
        // prefix of the log lines.
        auto result = graphql_call(http, server.base_url(), "Schema", "query { x }", "tok");
        if (c.data) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->dump(), *c.data);
        } else {
            // The streamed message is built only when the assertion fails, and then result holds a
            // value, so dump() has something to print.
            ASSERT_FALSE(result.has_value()) << result->dump();
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(log.lines(), c.log);
    }
}

// The same query is sent twice, first with a token and then with the token argument left out.
TEST(GraphqlCall, PostsOneQueryMemberWithTheBearerAfterTheBody) {
    FakeTessarion server;
    server.on("POST", "/service.php/Search",
              [](const RecordedRequest&) { return Reply::json(R"({"data":{}})"); });
    LogCapture log;
    // The escaped quote inside the document must come back unchanged after the body is
    // JSON-encoded and parsed again.
    const std::string query = "query { find(value: \"a\\\"b\") { id } }";
    ASSERT_TRUE(graphql_call(client(), server.base_url(), "Search", query, "jwt-Secret-1"));
    ASSERT_TRUE(graphql_call(client(), server.base_url(), "Search", query));

    auto sent = server.requests_to("POST", "/service.php/Search");
    ASSERT_EQ(sent.size(), 2u);
    // The body is an object with a single query member: no variables and no operationName.
    EXPECT_EQ(json::parse(sent[0].body), (json{{"query", query}}));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer jwt-Secret-1");
    // No header of the program's own but the body's type and the bearer.
    const auto length = std::to_string(sent[0].body.size());
    // Host and Accept come from the HTTP client; the call adds only Content-Type and, after it,
    // Authorization, with Content-Length last.
    EXPECT_EQ(sent[0].header_names(),
              (std::vector<std::string>{"Host", "Accept", "Content-Type", "Authorization",
                                        "Content-Length"}));
    // Without a token no Authorization header is sent at all, not even an empty one.
    EXPECT_EQ(sent[1].header_names(),
              (std::vector<std::string>{"Host", "Accept", "Content-Type", "Content-Length"}));

    // Neither the document nor the token is written down.
    const std::string text = log.text();
    // The whole log text is searched, so neither the token nor a fragment of the document may
    // appear in any line.
    EXPECT_EQ(text.find("jwt-Secret-1"), std::string::npos);
    EXPECT_EQ(text.find("find(value"), std::string::npos);
}

// The fake server lives only in the inner scope, so by the time of the call its address is
// expected to refuse connections.
TEST(GraphqlCall, FailedSendNamesTheBaseAddress) {
    std::string base;
    {
        FakeTessarion gone;
        base = gone.base_url();
    }
    LogCapture log;
    // A path is appended to the base to show that the error repeats the address as given, path
    // included.
    auto result = graphql_call(client(), base + "/tessarion", "Auth", "query { x }");
    ASSERT_FALSE(result.has_value());
    // The error is this prefix followed by the transport's cause, which must be non-empty, and the
    // single log line repeats that same cause under the operation name Auth.
    const std::string prefix = "Connexion impossible à " + base + "/tessarion : ";
    ASSERT_TRUE(result.error().starts_with(prefix)) << result.error();
    const std::string cause = result.error().substr(prefix.size());
    EXPECT_FALSE(cause.empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"GraphQL Auth : connexion impossible : " + cause});
}

} // namespace
} // namespace lumidrop::graphql
