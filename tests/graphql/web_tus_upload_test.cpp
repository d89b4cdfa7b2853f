/*
 * Tests web_tus_upload step by step against FakeGraphqlInstance: the login page GET, the form
 * login, the upload session, tus creation, the PATCH transfer, completion and the recent-files
 * lookup that yields the media reference. Each test overrides one route of the fake's server with
 * a chosen Reply. It then checks the returned error or reference, the requests the fake recorded
 * and the log messages caught by a LogCapture made just before the call. The helpers below turn
 * recorded requests into comparable lines, recover the upload name from the fake and search the
 * raw log for secrets.
 */
#include "graphql/web_tus_upload.hpp"

#include <algorithm>
#include <chrono>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "graphql/fake_graphql_instance.hpp"
#include "graphql/graphql_client.hpp"
#include "http/http_client.hpp"
#include "support/log_capture.hpp"

namespace lumidrop::graphql {
namespace {

using testing::FakeGraphqlInstance;
using testing::FakeTessarion;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

using Lines = std::vector<std::string>;

// A failed construction marks the current test failed without stopping it.
std::unique_ptr<GraphqlClient> client_for(const Settings& settings) {
    auto made = GraphqlClient::from_settings(settings);
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(*made);
}

std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The server is destroyed on return, so the address names a port nothing listens on any more, and
// a redirect to it makes a send fail.
std::string closed_port_url() {
    FakeTessarion gone;
    return gone.base_url();
}

// The web session's requests as "METHOD target", redirects included.
Lines targets(const FakeTessarion& server) {
    Lines out;
    for (const auto& request : server.requests())
        out.push_back(request.method + " " + request.target);
    return out;
}

// Every header of a request in the order sent, but for HTTP's own (Host,
// Accept, the body's length) and the session cookie, checked apart: what is
// left is the program's own, and nothing else may be there.
Lines own_headers(const RecordedRequest& request) {
    // Names are compared in lower case because HTTP header names are case-insensitive. Kept
    // entries keep the name as sent, so the expectations also check the program's own spelling and
    // order.
    static const Lines http_own{"host", "accept", "content-length", "cookie"};
    Lines out;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::find(http_own.begin(), http_own.end(), lower) == http_own.end())
            out.push_back(name + ": " + value);
    }
    return out;
}

std::string upload_name(const FakeGraphqlInstance& fake) {
    auto uploads = fake.uploads();
    if (uploads.empty())
        return {};
    // file_name has the form "." + name + ".part", so dropping the first character and the last
    // five gives the name; ".9_a.jpg.part" becomes "9_a.jpg". Only the first upload is read, and
    // an empty result means no upload was made.
    return uploads[0].file_name.substr(1, uploads[0].file_name.size() - 6);
}

// Searches the raw text, time stamps included, so a secret counts wherever it appears.
void expect_no_secret(const std::string& log) {
    for (const char* secret :
         {FakeGraphqlInstance::password, FakeGraphqlInstance::csrf_token,
          FakeGraphqlInstance::session_cookie, FakeGraphqlInstance::session_key,
          FakeGraphqlInstance::jwt, "key-Upload-9902", "TESSID"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

TEST(WebTusUpload, LogsInOpensASessionTransfersAndFindsTheStoredPath) {
    FakeGraphqlInstance fake;
    auto client = client_for(fake.settings());
    // The explicit length of 12 keeps the embedded NUL along with the CR and LF, and the PATCH
    // body is later compared with the whole string.
    const std::string file = std::string("\xFF\xD8\xFF\xE0 JFIF\0\r\n", 12) + "rest";
    LogCapture log;
    // The clock is read on both sides of the call so the seconds in the upload name can be bounded
    // from below and above.
    const auto before = std::chrono::system_clock::now();
    auto media_ref = web_tus_upload(*client, "Photo 1.JPG", bytes_of(file));
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(media_ref.has_value()) << media_ref.error();

    // The upload name: the seconds of the clock and the sanitised file name.
    const std::string name = upload_name(fake);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(name, parts, std::regex(R"(([0-9]+)_Photo_1\.JPG)"))) << name;
    const auto seconds = std::stoll(parts[1]);
    using std::chrono::duration_cast;
    EXPECT_GE(seconds, duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(seconds, duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
    EXPECT_EQ(*media_ref, FakeGraphqlInstance::stored_prefix + name);

    const std::string size = std::to_string(file.size());
    // There are eight requests; the DoLogin POST is followed by its redirect to the Dashboard. The
    // session query carries the file size, and the complete query carries the session key
    // percent-encoded, so characters such as & and = appear as %26 and %3D inside the one key
    // parameter.
    EXPECT_EQ(targets(fake.server()),
              (Lines{"GET /index.php/system/auth/login", "POST /index.php/system/Auth/DoLogin",
                     "GET /index.php/Dashboard",
                     "POST /index.php/batch/MediaUploader/session?n=1&size=" + size,
                     "POST /index.php/batch/MediaUploader/tus",
                     "PATCH /index.php/batch/MediaUploader/tus/u1",
                     "POST /index.php/batch/MediaUploader/complete?key=key-Upload-9902%26b%3Dc",
                     "POST /index.php/batch/MediaUploader/recent"}));

    auto requests = fake.server().requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[1].form_fields(), (std::vector<std::pair<std::string, std::string>>{
                                             {"username", FakeGraphqlInstance::login},
                                             {"password", FakeGraphqlInstance::password},
                                             {"csrfToken", FakeGraphqlInstance::csrf_token},
                                             {"_formName", "login"},
                                             {"redirect", ""}}));
    EXPECT_TRUE(own_headers(requests[0]).empty());
    EXPECT_EQ(own_headers(requests[1]), Lines{"Content-Type: application/x-www-form-urlencoded"});
    // Indices 3, 6 and 7 are the session, complete and recent POSTs. Beyond HTTP's own headers,
    // each sends only X-Requested-With, and none sends a body.
    for (std::size_t i : {3u, 6u, 7u}) {
        EXPECT_EQ(own_headers(requests[i]), Lines{"X-Requested-With: XMLHttpRequest"});
        EXPECT_EQ(requests[i].body, "");
    }
    // Upload-Metadata pairs each key with the base64 of its value, with pairs joined by a comma.
    // The filename is the part name: a dot, the upload name, then ".part".
    const std::string metadata = "filename " + base64_encode("." + name + ".part") +
                                 ",sessionKey " + base64_encode(FakeGraphqlInstance::session_key);
    // The creation carries the file's length and metadata but no body; the file goes only in the
    // PATCH at offset 0 below.
    EXPECT_EQ(own_headers(requests[4]),
              (Lines{"X-Requested-With: XMLHttpRequest", "Tus-Resumable: 1.0.0",
                     "Upload-Length: " + size, "Upload-Metadata: " + metadata,
                     std::string("x-session-key: ") + FakeGraphqlInstance::session_key}));
    EXPECT_EQ(requests[4].body, "");
    EXPECT_EQ(own_headers(requests[5]),
              (Lines{"X-Requested-With: XMLHttpRequest", "Tus-Resumable: 1.0.0", "Upload-Offset: 0",
                     "Content-Type: application/offset+octet-stream",
                     std::string("x-session-key: ") + FakeGraphqlInstance::session_key}));
    EXPECT_EQ(requests[5].body, file);
    // The session cookie of the login comes back on every later request.
    for (std::size_t i = 3; i < requests.size(); ++i)
        EXPECT_NE(
            requests[i].header("Cookie").value_or("").find(FakeGraphqlInstance::session_cookie),
            std::string::npos);
    // Completion reached the fake with the session key exactly as the session step returned it.
    EXPECT_EQ(fake.completed_keys(), Lines{FakeGraphqlInstance::session_key});

    // There is one line per step, plus the final reference. The complete line reads "-> 200 OK"
    // without "HTTP", unlike the others.
    EXPECT_EQ(log.lines(),
              (Lines{"tus : GET login -> HTTP 200 OK",
                     "tus : POST DoLogin -> HTTP 200 OK (URL finale : " + fake.base_url() +
                         "/index.php/Dashboard)",
                     "tus : POST session -> HTTP 200 OK", "tus : POST create -> HTTP 201 Created",
                     "tus : PATCH -> HTTP 204 No Content", "tus : POST complete -> 200 OK",
                     "tus : terminé, media_ref = " + *media_ref}));
    expect_no_secret(log.text());
}

TEST(WebTusUpload, AddressCredentialsStayOutOfTheLog) {
    FakeGraphqlInstance fake;
    Settings settings = fake.settings();
    const std::string base = fake.base_url();
    ASSERT_EQ(base.rfind("http://", 0), 0u) << base;
    settings.url = "http://alice:s3cret@" + base.substr(7);
    auto client = client_for(settings);
    LogCapture log;
    auto media_ref = web_tus_upload(*client, "a.jpg", bytes_of("jpeg"));
    ASSERT_TRUE(media_ref.has_value()) << media_ref.error();
    // The final URL is logged without the user information: it is the bare base followed by the
    // Dashboard path.
    EXPECT_NE(log.text().find("(URL finale : " + base + "/index.php/Dashboard)"), std::string::npos)
        << log.text();
    for (const char* secret : {"s3cret", "alice:", "alice@"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
    }
}

TEST(WebTusUpload, LoginPageWithoutToken) {
    struct Case {
        const char* name;
        Reply page;
        std::string error; // empty: the upload goes through
        Lines log;
    };
    const std::string form = std::string(R"(<form><input name="csrfToken" value=")") +
                             FakeGraphqlInstance::csrf_token + R"("></form>)";
    // A token only counts in a quoted value attribute. The status of the login page does not
    // matter, so a 404 page holding the form still lets the upload go on.
    const std::vector<Case> cases{
        {"no token",
         Reply::html("<html><form></form></html>"),
         "Jeton CSRF introuvable sur la page de login de l'instance.",
         {"tus : GET login -> HTTP 200 OK", "tus : jeton CSRF introuvable sur la page de login"}},
        {"unquoted token",
         Reply::html(R"(<input name="csrfToken" value=abc>)", 500),
         "Jeton CSRF introuvable sur la page de login de l'instance.",
         {"tus : GET login -> HTTP 500 Internal Server Error",
          "tus : jeton CSRF introuvable sur la page de login"}},
        {"a 404 page is still searched",
         Reply::html(form, 404),
         "",
         {"tus : GET login -> HTTP 404 Not Found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        // The Set-Cookie is added to every case's page, so only the body and status differ between
        // cases.
        fake.server().on("GET", "/index.php/system/auth/login", [&](const RecordedRequest&) {
            Reply page = c.page;
            page.headers.emplace_back("Set-Cookie", "TESSID=anonymous-1; path=/");
            return page;
        });
        LogCapture log;
        auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
        auto messages = log.lines();
        if (c.error.empty()) {
            ASSERT_TRUE(media_ref.has_value()) << media_ref.error();
            // On success only the first log line, that of the login page, is compared; the later
            // steps are covered by other tests.
            messages.resize(1);
        } else {
            EXPECT_EQ(media_ref.error(), c.error);
            // Without a token the upload stops after the login page, and nothing else is
            // requested.
            EXPECT_EQ(fake.server().request_count(), 1u);
        }
        EXPECT_EQ(messages, c.log);
    }
}

TEST(WebTusUpload, SessionRefusals) {
    const std::string fatal =
        "Le serveur renvoie une erreur fatale sur l'uploader média : media_uploader_enabled "
        "n'est pas pris en compte par l'instance (vérifiez le fichier app.conf modifié — "
        "app/conf/local/app.conf —, l'instance visée et videz le cache app/tmp).";
    const std::string page = "Session d'upload refusée : le serveur renvoie une page web au lieu "
                             "de JSON (login web rejeté ou uploader média indisponible). Détails "
                             "dans app.log.";
    const std::string check =
        "Session d'upload refusée : vérifiez les identifiants et que "
        "l'uploader média est activé sur le serveur (media_uploader_enabled).";
    const std::string no_key = "Session d'upload refusée par le serveur (pas de clé retournée).";
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    // As the cases show, a fatal-error mark wins even inside an html page. Otherwise a web page
    // such as a doctype page gives the page message, other non-JSON answers (the empty body
    // included) give the check message, and JSON without a string key in an object root gives
    // no_key. Marks are matched case-sensitively, so "<HTML>ERREUR FATALE</HTML>" matches neither.
    const std::vector<Case> cases{
        {"fatal error before the html mark",
         Reply::html("<html><body>Une erreur fatale est survenue</body></html>"), fatal},
        {"server error mark", Reply::text("Tessarion error: x", "text/plain", 500), fatal},
        {"uploader switched off", Reply::text("Media uploader is not enabled", "text/plain"),
         fatal},
        {"doctype page", Reply::html("<!DOCTYPE html><title>Login</title>"), page},
        {"marks are case-sensitive", Reply::html("<HTML>ERREUR FATALE</HTML>"), check},
        {"plain text", Reply::text("nope", "text/plain", 403), check},
        {"empty body", Reply::empty(200), check},
        {"key not a text", Reply::json(R"({"key":5})"), no_key},
        {"no key member", Reply::json(R"({"ok":true})"), no_key},
        {"root not an object", Reply::json(R"(["key"])"), no_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        fake.server().on("POST", "/index.php/batch/MediaUploader/session",
                         [&](const RecordedRequest&) { return c.reply; });
        LogCapture log;
        auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
        EXPECT_EQ(media_ref.error(), c.error);
        auto messages = log.lines();
        // There are three lines: the login page, the login, then the session status. The refusal
        // itself adds no line.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[2], "tus : POST session -> HTTP " + http::status_text(c.reply.status));
        // The reply's text stays out of the log.
        EXPECT_EQ(log.text().find("rreur fatale"), std::string::npos);
    }
}

TEST(WebTusUpload, RefusedWebLoginShowsAtTheSession) {
    FakeGraphqlInstance fake;
    Settings settings = fake.settings();
    // With a wrong password the web login is refused, which only shows when the session answers
    // with a web page instead of JSON.
    settings.password = "wrong";
    EXPECT_EQ(web_tus_upload(*client_for(settings), "a.jpg", bytes_of("x")).error(),
              "Session d'upload refusée : le serveur renvoie une page web au lieu de JSON (login "
              "web rejeté ou uploader média indisponible). Détails dans app.log.");
}

TEST(WebTusUpload, EmptySessionKeyIsSentAsIs) {
    FakeGraphqlInstance fake;
    // The session answers with an empty key. The next two routes are set so that creation and
    // transfer succeed at a known upload location.
    fake.server().on("POST", "/index.php/batch/MediaUploader/session",
                     [](const RecordedRequest&) { return Reply::json(R"({"key":""})"); });
    fake.server().on("POST", "/index.php/batch/MediaUploader/tus", [](const RecordedRequest&) {
        auto reply = Reply::empty(201);
        reply.headers = {{"Location", "/index.php/batch/MediaUploader/tus/u9"}};
        return reply;
    });
    fake.server().on("PATCH", "/index.php/batch/MediaUploader/tus/u9",
                     [](const RecordedRequest&) { return Reply::empty(204); });
    LogCapture log;
    auto media_ref = web_tus_upload(*client_for(fake.settings()), "a b.png", bytes_of("x"));
    ASSERT_TRUE(media_ref.has_value()) << media_ref.error();

    auto creation = fake.server().requests_to("POST", "/index.php/batch/MediaUploader/tus");
    ASSERT_EQ(creation.size(), 1u);
    const std::string metadata = creation[0].header("Upload-Metadata").value_or("");
    // The empty key is still sent, as an empty x-session-key header and an empty key= parameter,
    // rather than left out.
    EXPECT_EQ(creation[0].header("x-session-key"), "");
    auto complete = fake.server().requests_to("POST", "/index.php/batch/MediaUploader/complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].target, "/index.php/batch/MediaUploader/complete?key=");

    // No entry of the recent files carries the empty key: the login's fallback.
    std::smatch parts;
    // The reference is the fallback: the login's home followed by the upload name, where the blank
    // of "a b.png" became an underscore.
    ASSERT_TRUE(
        std::regex_match(*media_ref, parts, std::regex(R"(~marie_lefevre/([0-9]+_a_b\.png))")))
        << *media_ref;
    // "sessionKey " and nothing after; the blank that ends a header value is
    // white space around the value for any HTTP reader, the fake included.
    EXPECT_EQ(metadata,
              "filename " + base64_encode("." + parts[1].str() + ".part") + ",sessionKey");
    auto messages = log.lines();
    ASSERT_GE(messages.size(), 2u);
    // The fallback notice comes just before the final "terminé" line.
    EXPECT_EQ(messages[messages.size() - 2],
              "tus : chemin absolu introuvable dans recent, repli sur ~login/fichier");
}

TEST(WebTusUpload, CreationAndTransferStatuses) {
    struct Case {
        const char* name;
        std::optional<Reply> creation;
        std::optional<Reply> transfer;
        std::string error;
        std::string last_log;
    };
    auto created = [](std::string location) {
        auto reply = Reply::empty(201);
        reply.headers = {{"Location", std::move(location)}};
        return reply;
    };
    // Only 201 counts as created, so a 300 is a refusal just like 413. A Location holding bytes
    // outside ASCII is treated as missing. An unknown code such as 460 is shown as "460 <unknown
    // status code>".
    const std::vector<Case> cases{
        {"creation refused", Reply::json(R"({"error":"quota"})", 413), std::nullopt,
         "Le serveur a refusé l'upload (HTTP " + http::status_text(413) +
             "). Vérifiez le quota et media_uploader_enabled.",
         "tus : POST create -> HTTP " + http::status_text(413)},
        {"creation redirected elsewhere is not created", Reply::json("{}", 300), std::nullopt,
         "Le serveur a refusé l'upload (HTTP 300 Multiple Choices). Vérifiez le quota et "
         "media_uploader_enabled.",
         "tus : POST create -> HTTP 300 Multiple Choices"},
        {"201 without Location", Reply::empty(201), std::nullopt,
         "Réponse tus sans en-tête Location.", "tus : POST create -> HTTP 201 Created"},
        {"Location with a byte outside ASCII", created("/index.php/t\xC3\xA9l\xC3\xA9"),
         std::nullopt, "Réponse tus sans en-tête Location.",
         "tus : POST create -> HTTP 201 Created"},
        {"transfer refused", std::nullopt, Reply::empty(460),
         "Transfert du fichier refusé (HTTP 460 <unknown status code>).",
         "tus : PATCH -> HTTP 460 <unknown status code>"},
        {"transfer failed on the server", std::nullopt, Reply::json("{}", 500),
         "Transfert du fichier refusé (HTTP 500 Internal Server Error).",
         "tus : PATCH -> HTTP 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        // Each case overrides only the step it tests, and the other routes keep the fake's own
        // replies. on_prefix matches the PATCH whatever upload id the creation returned.
        if (c.creation)
            fake.server().on("POST", "/index.php/batch/MediaUploader/tus",
                             [&](const RecordedRequest&) { return *c.creation; });
        if (c.transfer)
            fake.server().on_prefix("PATCH", "/index.php/batch/MediaUploader/tus/",
                                    [&](const RecordedRequest&) { return *c.transfer; });
        LogCapture log;
        auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
        EXPECT_EQ(media_ref.error(), c.error);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), c.last_log);
        // A failed creation or transfer never reaches completion.
        EXPECT_TRUE(fake.completed_keys().empty());
    }
}

TEST(WebTusUpload, LocationIsJoinedToTheOriginOnly) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& origin)> location;
        std::string error; // empty: the PATCH reached the instance
    };
    // The instance lives under /sub, so the client's base URL is origin + "/sub". A Location path
    // that already starts with /sub must be joined to the origin alone, or the PATCH would go to
    // /sub/sub/...
    const std::string path = "/sub/index.php/batch/MediaUploader/tus/u1";
    const std::vector<Case> cases{
        {"path", [&](const std::string&) { return path; }, ""},
        {"absolute http", [&](const std::string& origin) { return origin + path; }, ""},
        {"scheme in capitals is a path",
         [&](const std::string& origin) { return "HTTP" + origin.substr(4) + path; },
         "Transfert du fichier échoué : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake("/sub");
        const std::string origin = fake.base_url();
        fake.server().on("POST", "/sub/index.php/batch/MediaUploader/tus",
                         [&](const RecordedRequest&) {
                             auto reply = Reply::empty(201);
                             reply.headers = {{"Location", c.location(origin)}};
                             return reply;
                         });
        fake.server().on("PATCH", path, [](const RecordedRequest&) { return Reply::empty(204); });
        auto client = client_for(fake.settings());
        // Checks the premise of the cases: the base carries /sub beyond the origin.
        ASSERT_EQ(client->base_url(), origin + "/sub");
        auto media_ref = web_tus_upload(*client, "a.jpg", bytes_of("x"));
        if (c.error.empty()) {
            ASSERT_TRUE(media_ref.has_value()) << media_ref.error();
            EXPECT_EQ(fake.server().requests_to("PATCH", path).size(), 1u);
        } else {
            ASSERT_FALSE(media_ref.has_value());
            EXPECT_TRUE(media_ref.error().starts_with(c.error)) << media_ref.error();
        }
    }
}

TEST(WebTusUpload, FailedSends) {
    // A redirect to a closed port makes exactly one step's send fail.
    const std::string nowhere = closed_port_url() + "/gone";
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string error;
        std::size_t log_lines;
    };
    // log_lines counts the steps before the failing one, because each completed step logs one line
    // and the failed send logs none. The transfer is the fifth step, so it leaves four lines.
    const std::vector<Case> cases{
        {"login page", "GET", "/index.php/system/auth/login",
         "Accès au formulaire de login impossible : ", 0},
        {"web login", "POST", "/index.php/system/Auth/DoLogin", "Login web échoué : ", 1},
        {"session", "POST", "/index.php/batch/MediaUploader/session",
         "Ouverture de la session d'upload impossible : ", 2},
        {"creation", "POST", "/index.php/batch/MediaUploader/tus",
         "Création de l'upload tus impossible : ", 3},
        {"transfer", "PATCH", "/index.php/batch/MediaUploader/tus/u1",
         "Transfert du fichier échoué : ", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        // The 307 is followed, and the send to the closed port fails inside that step.
        fake.server().on(c.method, c.path,
                         [&](const RecordedRequest&) { return Reply::redirect(307, nowhere); });
        LogCapture log;
        auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
        ASSERT_FALSE(media_ref.has_value());
        EXPECT_TRUE(media_ref.error().starts_with(c.error)) << media_ref.error();
        // The error carries a cause after its prefix, not the prefix alone.
        EXPECT_GT(media_ref.error().size(), c.error.size());
        // The failed step logs nothing.
        EXPECT_EQ(log.lines().size(), c.log_lines);
    }
}

TEST(WebTusUpload, UnreadableLoginPage) {
    FakeGraphqlInstance fake;
    fake.server().on("GET", "/index.php/system/auth/login", [](const RecordedRequest&) {
        // Chunked framing that breaks after the headers.
        auto reply = Reply::html("zz\r\nnot a chunk");
        reply.headers.emplace_back("Transfer-Encoding", "chunked");
        return reply;
    });
    // Status and headers arrive, so the GET is logged as 200 OK. Reading the body then fails, so
    // the error comes from the form-reading step rather than from the send.
    LogCapture log;
    auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
    ASSERT_FALSE(media_ref.has_value());
    EXPECT_TRUE(media_ref.error().starts_with("Lecture du formulaire de login impossible : "))
        << media_ref.error();
    EXPECT_EQ(log.lines(), Lines{"tus : GET login -> HTTP 200 OK"});
}

TEST(WebTusUpload, CompletionNeverStopsTheUpload) {
    const std::string nowhere = closed_port_url() + "/gone";
    struct Case {
        const char* name;
        Reply reply;
        std::string log_prefix;
    };
    // A completion failure, whether a 500 or a failed send, is only logged; the upload still
    // returns the reference found afterwards.
    const std::vector<Case> cases{
        {"error status", Reply::json("{}", 500),
         "tus : POST complete -> 500 Internal Server Error"},
        {"failed send", Reply::redirect(307, nowhere), "tus : POST complete -> "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        fake.server().on("POST", "/index.php/batch/MediaUploader/complete",
                         [&](const RecordedRequest&) { return c.reply; });
        LogCapture log;
        auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
        ASSERT_TRUE(media_ref.has_value()) << media_ref.error();
        EXPECT_EQ(*media_ref, FakeGraphqlInstance::stored_prefix + upload_name(fake));
        auto messages = log.lines();
        // There are seven lines as in a full upload. The sixth, at index 5, is the completion
        // line, and it must hold more than its prefix: the status or the send's error.
        ASSERT_EQ(messages.size(), 7u);
        EXPECT_TRUE(messages[5].starts_with(c.log_prefix)) << messages[5];
        EXPECT_GT(messages[5].size(), std::string("tus : POST complete -> ").size());
        expect_no_secret(log.text());
    }
}

TEST(WebTusUpload, RecentFilesOrTheFallback) {
    const std::string nowhere = closed_port_url() + "/gone";
    const std::string key = FakeGraphqlInstance::session_key;
    struct Case {
        const char* name;
        // Builds the reply from the upload name; nullopt keeps the fake's.
        std::function<Reply(const std::string& name)> reply;
        bool stored; // the stored path, else the fallback
        std::string log_prefix;
    };
    const std::string not_found =
        "tus : chemin absolu introuvable dans recent, repli sur ~login/fichier";
    // Every JSON reply here comes with status 500, so the status alone never stops the recent
    // answer from being read.
    auto recent = [](const nlohmann::json& value) { return Reply::json(value.dump(), 500); };
    // Only the first recent entry whose session_key equals the key exactly is used. Its files must
    // map the upload name to an object whose filename is a string. An earlier entry for another
    // file under the same key therefore leads to the fallback.
    const std::vector<Case> cases{
        {"found whatever the status",
         [&](const std::string& name) {
             return recent({{"recent",
                             {{{"session_key", key},
                               {"files", {{name, {{"filename", "/stored/" + name}}}}}}}}});
         },
         true, ""},
        {"send fails", [&](const std::string&) { return Reply::redirect(307, nowhere); }, false,
         "tus : action recent injoignable ("},
        {"not JSON", [](const std::string&) { return Reply::html("<html/>"); }, false, not_found},
        {"recent not an array",
         [&](const std::string&) {
             return recent({{"recent", nlohmann::json::object()}});
         },
         false, not_found},
        {"the first element of the key decides",
         [&](const std::string& name) {
             return recent(
                 {{"recent",
                   {{{"session_key", key}, {"files", {{"other.jpg", {{"filename", "/x"}}}}}},
                    {{"session_key", key},
                     {"files", {{name, {{"filename", "/stored/" + name}}}}}}}}});
         },
         false, not_found},
        {"filename not a text",
         [&](const std::string& name) {
             return recent(
                 {{"recent", {{{"session_key", key}, {"files", {{name, {{"filename", 3}}}}}}}}});
         },
         false, not_found},
        {"key compared exactly",
         [&](const std::string& name) {
             return recent({{"recent",
                             {{{"session_key", key + " "},
                               {"files", {{name, {{"filename", "/stored/" + name}}}}}}}}});
         },
         false, not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        fake.server().on("POST", "/index.php/batch/MediaUploader/recent",
                         [&](const RecordedRequest&) { return c.reply(upload_name(fake)); });
        LogCapture log;
        auto media_ref = web_tus_upload(*client_for(fake.settings()), "a.jpg", bytes_of("x"));
        ASSERT_TRUE(media_ref.has_value()) << media_ref.error();
        const std::string name = upload_name(fake);
        EXPECT_EQ(*media_ref, c.stored ? "/stored/" + name : "~marie_lefevre/" + name);
        auto messages = log.lines();
        // A fallback adds one line before the final one, giving 8 lines instead of 7, with the
        // extra line at index 6.
        ASSERT_EQ(messages.size(), c.stored ? 7u : 8u);
        if (!c.stored) {
            EXPECT_TRUE(messages[6].starts_with(c.log_prefix)) << messages[6];
        }
        EXPECT_EQ(messages.back(), "tus : terminé, media_ref = " + *media_ref);
    }
}

} // namespace
} // namespace lumidrop::graphql
