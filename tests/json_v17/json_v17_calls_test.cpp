/*
 * Tests JsonV17Client against a FakeTessarion that records each request and returns canned
 * replies. They cover how calls send Basic credentials and compact JSON bodies, and why the client
 * reads the body rather than the HTTP status. They also check what is logged and returned for
 * non-JSON, refused or unreachable replies, how type lists are built and ordered, and how the
 * upload's object lookup encodes the number and ends the upload. Most tests loop over a case table
 * under SCOPED_TRACE, and several use LogCapture to compare the exact log lines.
 */
#include "json_v17/json_v17_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_tessarion.hpp"
#include "support/log_capture.hpp"

namespace lumidrop::json_v17 {
namespace {

using testing::FakeTessarion;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

// Points the client at the fake server's base plus "/service.php/" with login "marie"; a failed
// construction is reported through EXPECT_TRUE with the client's error.
std::unique_ptr<JsonV17Client> client_for(const FakeTessarion& server,
                                          std::string password = "pw") {
    Settings settings;
    settings.url = server.base_url() + "/service.php/";
    settings.login = "marie";
    settings.password = std::move(password);
    auto client = JsonV17Client::from_settings(settings);
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
}

// Builds multibyte text by repetition: repeated("é", 150) is 150 characters but 300 bytes of
// UTF-8.
std::string repeated(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// Gives `depth` nested empty arrays, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonV17Call, SendsBasicOnEveryCallAndTheBodyAsCompactJson) {
    FakeTessarion server;
    server.on("PUT", "/service.php/item/tq_objects",
              [](const RecordedRequest&) { return Reply::json(R"({"ok":true})"); });
    server.on("GET", "/service.php/auth/login",
              [](const RecordedRequest&) { return Reply::json(R"({"ok":true})"); });
    // The empty password checks that Basic credentials are still sent with the login and an empty
    // password.
    for (const char* password : {"pw", ""}) {
        SCOPED_TRACE(password);
        server.clear_requests();
        auto client = client_for(server, password);
        // The keys are given as b then a, but the expected body lists "a" first, since these
        // nlohmann objects keep their keys sorted; "é" and "/" must reach the wire unescaped.
        nlohmann::json body = {{"b", {1, 2}}, {"a", "é /"}};
        ASSERT_TRUE(client->json_call("PUT", "item/tq_objects", &body));
        ASSERT_TRUE(client->json_call("GET", "auth/login"));
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests)
            EXPECT_EQ(request.basic_credentials(),
                      (std::pair<std::string, std::string>{"marie", password}));
        EXPECT_EQ(requests[0].body, R"({"a":"é /","b":[1,2]})");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        // A call without a body sends an empty body and no Content-Type header.
        EXPECT_EQ(requests[1].body, "");
        EXPECT_FALSE(requests[1].header("Content-Type"));
    }
}

TEST(JsonV17Call, StatusIsNeverJudgedOnlyTheBody) {
    FakeTessarion server;
    auto client = client_for(server);
    LogCapture log;
    // A 401 carrying JSON is still a successful call: the status and parsed body come back, and
    // only a log line records the status.
    server.answer_everything(Reply::json(R"({"ok":false,"errors":["nope"]})", 401));
    auto reply = client->json_call("GET", "auth/login");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->first, 401);
    EXPECT_EQ(reply->second["errors"][0], "nope");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"JSON v1 auth/login : HTTP 401 Unauthorized"});
}

TEST(JsonV17Call, BodiesThatAreNotJsonFailWithTheStatusAndAreQuoted) {
    struct Case {
        const char* name;
        Reply reply;
        bool json;
        std::string quoted;
    };
    // 413 characters, so the quoted log text is cut to its first 300.
    std::string long_page = "<html>" + std::string(400, 'e') + "</html>";
    // A line feed after the JSON is accepted, but any other trailing character is not. 127 levels
    // of nesting parse and 128 fail. The last case has 350 characters (500 bytes), and its quote
    // keeps 200 x and 100 é: 300 characters, not 300 bytes.
    const Case cases[] = {
        {"html page", Reply::html(long_page, 500), false, long_page.substr(0, 300)},
        {"empty body", Reply::empty(200), false, ""},
        {"JSON then a line feed", Reply::json("{\"ok\":true}\n"), true, ""},
        {"JSON then another character", Reply::json("{\"ok\":true}x"), false, "{\"ok\":true}x"},
        {"127 levels", Reply::json(nested(127)), true, ""},
        {"128 levels", Reply::json(nested(128)), false, nested(128).substr(0, 300)},
        {"300 characters, not bytes", Reply::html(std::string(200, 'x') + repeated("é", 150)),
         false, std::string(200, 'x') + repeated("é", 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTessarion server;
        server.answer_everything(c.reply);
        auto client = client_for(server);
        LogCapture log;
        auto reply = client->json_call("GET", "model/tq_objects");
        ASSERT_EQ(reply.has_value(), c.json);
        if (c.json)
            continue;
        // The user-facing error names only the status text, e.g. "500 Internal Server Error",
        // never the body; the body appears only in the log line.
        auto status = http::status_text(c.reply.status);
        EXPECT_EQ(reply.error(), "Réponse invalide du serveur (HTTP " + status +
                                     ") : vérifiez l'adresse de l'instance.");
        ASSERT_EQ(log.lines().size(), 1u);
        auto prefix = "JSON v1 model/tq_objects : HTTP " + status + ", réponse non-JSON : ";
        EXPECT_EQ(log.lines()[0], prefix + c.quoted);
    }
}

TEST(JsonV17Call, UnreachableServerNamesTheBaseAddress) {
    std::unique_ptr<JsonV17Client> client;
    std::string base;
    {
        // The server is destroyed at the end of this scope, so its port no longer answers while
        // the client still holds its address.
        FakeTessarion gone;
        client = client_for(gone);
        base = gone.base_url();
    }
    LogCapture log;
    auto reply = client->json_call("GET", "auth/login");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Connexion impossible à " + base + " : "))
        << reply.error();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("JSON v1 auth/login : connexion impossible : "));
}

TEST(JsonV17Call, OkFalseAloneIsAnError) {
    struct Case {
        const char* body;
        std::optional<std::string> error;
    };
    // Only a boolean false fails. Non-string entries in "errors" are skipped, and the rest are
    // joined with " ; ". A missing list gives a fixed message. The string "false", ok true and a
    // top-level array are all returned unchanged, whatever the 403 status.
    const Case cases[] = {
        {R"({"ok":false,"errors":["a",1,"b"]})", "a ; b"},
        {R"({"ok":false})", "erreur inconnue du serveur"},
        {R"({"ok":"false"})", std::nullopt},
        {R"({"ok":true})", std::nullopt},
        {R"([false])", std::nullopt},
    };
    FakeTessarion server;
    auto client = client_for(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.answer_everything(Reply::json(c.body, 403));
        auto value = client->json_call_ok("GET", "x");
        if (c.error) {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error(), *c.error);
        } else {
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(*value, nlohmann::json::parse(c.body));
        }
    }
}

TEST(JsonV17Client, ConnectionTestGivesTheLoginAsStored) {
    struct Case {
        const char* name;
        Reply reply;
        Result<std::string> expected;
    };
    // The accepted case returns the login exactly as stored, spaces included. Unlike json_call_ok,
    // an "ok" that is not boolean true counts as a refusal here.
    const Case cases[] = {
        {"accepted", Reply::json(R"({"ok":true})"), std::string(" marie ")},
        {"refused with 401", Reply::json(R"({"ok":false})", 401),
         fail("Authentification refusée : vérifiez le login et le mot de passe.")},
        {"ok as text", Reply::json(R"({"ok":"true"})"),
         fail("Authentification refusée : vérifiez le login et le mot de passe.")},
        {"html error page", Reply::html("<h1>Bad</h1>", 502),
         fail("Réponse invalide du serveur (HTTP 502 Bad Gateway) : vérifiez l'adresse de "
              "l'instance.")},
    };
    FakeTessarion server;
    Settings settings;
    settings.url = server.base_url();
    settings.login = " marie ";
    auto client = JsonV17Client::from_settings(settings);
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer_everything(c.reply);
        EXPECT_EQ((*client)->test_connection(), c.expected);
    }
    // The stored address lacks "/service.php/", yet the request path carries it.
    EXPECT_EQ(server.requests().back().target, "/service.php/auth/login");
}

TEST(JsonV17Client, TypeListsFollowTheKeysByteOrder) {
    FakeTessarion server;
    server.on_prefix("GET", "/service.php/model/", [](const RecordedRequest&) {
        return Reply::json(R"({"ok":true,
            "zeta":{"type_info":{"idno":"z","display_label":"Zêta"}},
            "alpha":{"type_info":{"display_label":"Alpha"}},
            "Beta":{"type_info":{"idno":"b","display_label":""}},
            "gamma":{"no_info":{}},
            "delta":{"type_info":null},
            "eps":"not an object"})");
    });
    auto client = client_for(server);
    auto types = client->list_types("tq_objects");
    ASSERT_TRUE(types);
    // Entries come in byte order of their keys, so "Beta" precedes "alpha". A missing idno falls
    // back to the key, and an empty label falls back to the idno. A null type_info still yields an
    // entry, but entries without type_info or that are not objects are dropped.
    EXPECT_EQ(*types, (std::vector<TypeItem>{
                          {"b", "b"}, {"alpha", "Alpha"}, {"delta", "delta"}, {"z", "Zêta"}}));
    // The table goes into the path as it is.
    ASSERT_TRUE(client->list_types("tq:objects,1"));
    EXPECT_EQ(server.requests().back().target, "/service.php/model/tq:objects,1");
}

TEST(JsonV17Client, TypeListFailuresGiveAnEmptyList) {
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::string> log;
    };
    // Every failure still gives an empty list. A refusal logs the status and then the joined
    // errors, an array logs only the status, and a non-JSON reply logs the quoted body and then
    // the error.
    const Case cases[] = {
        {"refused",
         Reply::json(R"({"ok":false,"errors":["no","access"]})", 403),
         {"JSON v1 model/tq_objects : HTTP 403 Forbidden",
          "list_types tq_objects (v1.7) : no ; access"}},
        {"an array",
         Reply::json(R"([{"type_info":{}}])"),
         {"JSON v1 model/tq_objects : HTTP 200 OK"}},
        {"not JSON",
         Reply::html("oops", 500),
         {"JSON v1 model/tq_objects : HTTP 500 Internal Server Error, réponse non-JSON : oops",
          "list_types tq_objects (v1.7) : Réponse invalide du serveur (HTTP 500 Internal Server "
          "Error) : vérifiez l'adresse de l'instance."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTessarion server;
        server.answer_everything(c.reply);
        auto client = client_for(server);
        LogCapture log;
        auto types = client->list_types("tq_objects");
        ASSERT_TRUE(types);
        EXPECT_TRUE(types->empty());
        EXPECT_EQ(log.lines(), c.log);
    }
}

// Lookups that end the upload before anything is deposited.
TEST(JsonV17Upload, LookupThatFindsOrFailsEndsTheUpload) {
    struct Case {
        const char* name;
        const char* reply;
        std::string error;
    };
    const std::string exists_tail =
        " existe déjà : l'ajout de média à un objet existant n'est pas supporté par l'API "
        "Tessarion v1.7.";
    // The lookup is answered with 404, yet any object_id ends the upload, even 0 or negative. When
    // the top-level id is a string, the number in intrinsic_fields is the one reported.
    const Case cases[] = {
        {"top-level id", R"({"ok":true,"object_id":42})", "L'objet « A 1/2 » (#42)" + exists_tail},
        {"id zero", R"({"object_id":0})", "L'objet « A 1/2 » (#0)" + exists_tail},
        {"negative id", R"({"object_id":-7})", "L'objet « A 1/2 » (#-7)" + exists_tail},
        {"id in the intrinsic fields", R"({"object_id":"9","intrinsic_fields":{"object_id":9}})",
         "L'objet « A 1/2 » (#9)" + exists_tail},
        {"access denied", R"({"ok":false,"errors":["Access DENIED"]})",
         "Recherche de l'objet « A 1/2 » échouée : Access DENIED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTessarion server;
        server.answer_everything(Reply::json(c.reply, 404));
        auto client = client_for(server);
        std::byte content[1] = {std::byte{1}};
        // The single content byte is never sent, since each case stops at the lookup.
        auto result = client->upload("A 1/2", "a.jpg", content);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // Exactly one request, the lookup, proves nothing was deposited; the space and the slash
        // are percent-encoded so "A 1/2" stays one segment.
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].target, "/service.php/item/tq_objects/id/A%201%2F2");
    }
}

// A number made of dots alone would be a dot segment, which the HTTP client
// resolves: ".." would look up the whole table, "." the folder of the ids.
TEST(JsonV17Upload, DotNumbersStayOneSegmentOfTheLookup) {
    struct Case {
        const char* idno;
        const char* target;
    };
    // Only "." and ".." are whole dot segments, so only they are encoded as %2E; "..." and "a.."
    // pass as they are.
    const Case cases[] = {
        {"..", "/service.php/item/tq_objects/id/%2E%2E"},
        {".", "/service.php/item/tq_objects/id/%2E"},
        {"...", "/service.php/item/tq_objects/id/..."},
        {"a..", "/service.php/item/tq_objects/id/a.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idno);
        FakeTessarion server;
        server.answer_everything(Reply::json(R"({"ok":true,"object_id":3})"));
        auto client = client_for(server);
        std::byte content[1] = {std::byte{1}};
        auto result = client->upload(c.idno, "a.jpg", content);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), fmt::format("L'objet « {} » (#3) existe déjà : l'ajout de média "
                                              "à un objet existant n'est pas supporté par l'API "
                                              "Tessarion v1.7.",
                                              c.idno));
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
    }
}

} // namespace
} // namespace lumidrop::json_v17
