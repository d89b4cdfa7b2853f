/*
 * Tests the HTTP Client end to end against local servers: FakeTessarion answers requests by method
 * and path and records what arrived, and StreamingServer sends a fixed head followed by a body
 * drawn piece by piece from a Source callback. Each test builds Requests with get, json_request or
 * form_request, sends them through a Client from make_client, and compares the Response's status,
 * final_url, body and body_error with what the server recorded. The checks cover the exact headers
 * sent, redirects and the methods they lead to, credentials and cookies across hops, charset
 * decoding, gzip the client never asked for, failures and timeouts, the 64 MiB limit on decoded
 * text, one client shared by many threads, and a proxy taken from the environment.
 */
#include "http/http_client.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "http/streaming_server.hpp"
#include "support/fake_tessarion.hpp"
#include "support/peak_memory.hpp"

namespace lumidrop::http {
namespace {

using testing::FakeTessarion;
using testing::PeakMemory;
using testing::RecordedRequest;
using testing::Reply;
using testing::StreamingServer;

constexpr std::uint64_t mib = 1024 * 1024;
// The exact message a send fails with once the decoded reply passes the limit; tests compare the
// error against it in full.
constexpr const char* too_large = "Réponse du serveur trop volumineuse (plus de 64 Mio)";

// A failed Client::create shows up as a test failure through EXPECT_TRUE. Default options give a
// client without a cookie store, which the cookie test relies on.
Client make_client(ClientOptions options = {}) {
    auto client = Client::create(options);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// Only the method and URL are set; every other field keeps its default, so the request carries no
// body, no credentials and no headers of the caller's.
Request get(std::string url) {
    Request request;
    request.method = "GET";
    request.url = std::move(url);
    return request;
}

TEST(StatusText, RegisteredPhraseOrUnknown) {
    // Known codes give the code and its reason phrase; 418 and 599 fall back to the "<unknown
    // status code>" text.
    constexpr auto cases = std::array<std::pair<int, const char*>, 7>{{
        {200, "200 OK"},
        {201, "201 Created"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {418, "418 <unknown status code>"},
        {599, "599 <unknown status code>"},
    }};
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(status_text(code), expected);
}

TEST(EncodeForm, FieldsInOrderWithFormEscaping) {
    // Fields keep their order. A space becomes '+', a non-ASCII letter goes out as its
    // percent-escaped UTF-8 bytes, '&', '=', '+', '%', '/' and '~' are escaped while '*' is not,
    // and an empty value still gives "name=".
    EXPECT_EQ(encode_form({{"username", "marie lefèvre"},
                           {"password", "a&b=c+d%"},
                           {"csrfToken", "x/y~z*"},
                           {"redirect", ""}}),
              "username=marie+lef%C3%A8vre&password=a%26b%3Dc%2Bd%25&csrfToken=x%2Fy%7Ez*&"
              "redirect=");
}

TEST(HttpClient, ReadsStatusHeadersFinalUrlAndBody) {
    FakeTessarion server;
    server.on("GET", "/hello", [](const RecordedRequest&) {
        Reply reply = Reply::json(R"({"a":1})", 202);
        reply.headers.emplace_back("X-First", "1");
        reply.headers.emplace_back("x-second", "2");
        return reply;
    });
    auto response = make_client().send(get(server.base_url() + "/hello?q=1"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 202);
    EXPECT_EQ(response->final_url, server.base_url() + "/hello?q=1");
    EXPECT_EQ(response->body, R"({"a":1})");
    EXPECT_FALSE(response->body_error);
    // Header lookup ignores case in both directions: X-First is found as "x-first" and x-second as
    // "X-SECOND". A header that is absent gives an empty optional.
    EXPECT_EQ(response->header("x-first"), "1");
    EXPECT_EQ(response->header("X-SECOND"), "2");
    EXPECT_FALSE(response->header("X-Third"));
}

// Every header a request carries, as sent: the caller's, in order, and of
// the client's own only Host, Accept and the body's length. No User-Agent, no
// Accept-Encoding, no Expect, however large the body.
TEST(HttpClient, RequestsCarryNoHeaderBeyondTheCallersAndHttpsOwn) {
    FakeTessarion server;
    // Prefix routes on "/" answer every path, each with the status its method expects.
    server.on_prefix("GET", "/", [](const RecordedRequest&) { return Reply::empty(); });
    server.on_prefix("POST", "/", [](const RecordedRequest&) { return Reply::empty(201); });
    server.on_prefix("PATCH", "/", [](const RecordedRequest&) { return Reply::empty(204); });
    // Host names the loopback address together with the fake's port, exactly as the client sends
    // it.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
    // Large enough that curl would otherwise wait for 100-continue.
    const std::string big(2 << 20, 'b');

    Request basic = get(server.base_url() + "/basic");
    basic.basic = BasicAuth{"u", "p"};
    Request graphql = json_request("POST", server.base_url() + "/graphql", R"({"query":"x"})");
    graphql.bearer = "secret-token";
    Request tus;
    tus.method = "POST";
    tus.url = server.base_url() + "/tus";
    tus.headers = {
        {"X-Requested-With", "XMLHttpRequest"}, {"Tus-Resumable", "1.0.0"}, {"x-session-key", ""}};
    Request patch;
    patch.method = "PATCH";
    patch.url = server.base_url() + "/patch";
    patch.headers = {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}};
    patch.body = big;

    struct Case {
        const char* name;
        Request request;
        std::vector<std::string> headers;
    };
    // Each expected list is in the order of arrival: Host and Accept come first, then for a JSON
    // request its Content-Type before Authorization, the caller's headers in the order given, and
    // Content-Length last. An empty value still goes out as "name: ", and a POST with no body
    // still declares a length of 0.
    const Case cases[] = {
        {"plain GET", get(server.base_url() + "/plain"), {host, "Accept: */*"}},
        {"GET with Basic", basic, {host, "Authorization: Basic dTpw", "Accept: */*"}},
        {"JSON with a bearer",
         graphql,
         {host, "Accept: */*", "Content-Type: application/json",
          "Authorization: Bearer secret-token", "Content-Length: 13"}},
        {"POST without a body",
         tus,
         {host, "Accept: */*", "X-Requested-With: XMLHttpRequest", "Tus-Resumable: 1.0.0",
          "x-session-key: ", "Content-Length: 0"}},
        {"large raw body",
         patch,
         {host, "Accept: */*", "Upload-Offset: 0", "Content-Type: application/offset+octet-stream",
          "Content-Length: " + std::to_string(big.size())}},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first means the single recorded request belongs to this case alone.
        server.clear_requests();
        auto response = client.send(c.request);
        ASSERT_TRUE(response) << response.error();
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        std::vector<std::string> sent;
        for (const auto& [name, value] : received[0].headers)
            sent.push_back(name + ": " + value);
        EXPECT_EQ(sent, c.headers);
        // A request without a body must arrive with none; the large one must arrive whole.
        EXPECT_EQ(received[0].body.size(), c.request.body.value_or("").size());
    }
}

TEST(HttpClient, RawBodyKeepsTheCallersContentTypeAndBytes) {
    FakeTessarion server;
    server.on("PATCH", "/files/1", [](const RecordedRequest&) { return Reply::empty(204); });
    std::string bytes(5 * 1024 * 1024, '\0');
    // Since 131 is odd, i * 131 % 256 runs through all 256 byte values, zero included, every 256
    // bytes, so any byte that is dropped, changed or cut at a NUL breaks the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 256);
    Request request;
    request.method = "PATCH";
    request.url = server.base_url() + "/files/1";
    request.headers = {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}};
    request.body = bytes;
    auto response = make_client().send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 204);
    auto received = server.requests_to("PATCH", "/files/1");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Content-Type"), "application/offset+octet-stream");
    // EXPECT_TRUE on == rather than EXPECT_EQ, so that a mismatch does not print two 5 MiB
    // strings.
    EXPECT_TRUE(received[0].body == bytes);
}

TEST(HttpClient, BodyWithoutContentTypeIsNotLabelledAsAForm) {
    FakeTessarion server;
    server.on("POST", "/session", [](const RecordedRequest&) { return Reply::json("{}"); });
    Request request;
    request.method = "POST";
    request.url = server.base_url() + "/session";
    ASSERT_TRUE(make_client().send(request));
    auto sent = server.requests_to("POST", "/session").at(0);
    // A POST with no body gets no Content-Type at all, while its length is still given as 0.
    EXPECT_FALSE(sent.header("Content-Type"));
    EXPECT_EQ(sent.header("Content-Length"), "0");
}

TEST(HttpClient, BasicAuthAndFormBody) {
    FakeTessarion server;
    // The password holds a colon and a non-ASCII letter; the probe is given the same pair the
    // request then sends.
    server.serve_json_v17_probe("marie", "pa:ss é");
    Request request = get(server.base_url() + "/service.php/auth/login");
    request.basic = BasicAuth{"marie", "pa:ss é"};
    auto response = make_client().send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");

    server.on("POST", "/login", [](const RecordedRequest&) { return Reply::empty(); });
    std::string form = encode_form({{"username", "a b"}, {"_formName", "login"}});
    // form_request labels the body as urlencoded, and form_fields decodes it back to the same
    // pairs in the same order.
    ASSERT_TRUE(make_client().send(form_request(server.base_url() + "/login", form)));
    auto sent = server.requests_to("POST", "/login").at(0);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.form_fields(), (std::vector<std::pair<std::string, std::string>>{
                                      {"username", "a b"}, {"_formName", "login"}}));
}

// body_kept means the redirected request still carries the payload along with its Content-Type.
struct RedirectCase {
    const char* name;
    int status;
    const char* method;
    const char* expected_method;
    bool body_kept;
};

TEST(HttpClient, RedirectsChangeTheMethodAsBrowsersDo) {
    // After 301 and 302 only POST becomes GET; after 303 every method shown becomes GET; 307 and
    // 308 keep both the method and the body.
    constexpr auto cases = std::array<RedirectCase, 8>{{
        {"POST after 301", 301, "POST", "GET", false},
        {"POST after 302", 302, "POST", "GET", false},
        {"POST after 303", 303, "POST", "GET", false},
        {"POST after 307", 307, "POST", "POST", true},
        {"POST after 308", 308, "POST", "POST", true},
        {"PATCH after 302", 302, "PATCH", "PATCH", true},
        {"PATCH after 303", 303, "PATCH", "GET", false},
        {"PUT after 301", 301, "PUT", "PUT", true},
    }};
    FakeTessarion server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        int status = c.status;
        server.on(c.method, "/from",
                  [status](const RecordedRequest&) { return Reply::redirect(status, "/to"); });
        // The /to route echoes the method it received with the body, so the reply shows both which
        // method arrived and whether the payload came along.
        server.on(c.expected_method, "/to",
                  [](const RecordedRequest& r) { return Reply::json(r.method + ":" + r.body); });
        Request request = json_request(c.method, server.base_url() + "/from", "payload");
        auto response = make_client().send(request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->final_url, server.base_url() + "/to");
        EXPECT_EQ(response->body,
                  std::string(c.expected_method) + ":" + (c.body_kept ? "payload" : ""));
        auto arrived = server.requests_to(c.expected_method, "/to");
        ASSERT_EQ(arrived.size(), 1u);
        // Content-Type follows the body: it goes when the body goes.
        EXPECT_EQ(arrived[0].header("Content-Type").has_value(), c.body_kept);
    }
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
    FakeTessarion server;
    server.on_prefix("GET", "/hop/", [](const RecordedRequest& r) {
        // "/hop/" is five characters, so substr(5) is the count. /hop/n redirects to /hop/n-1
        // until /hop/0 answers, so /hop/10 takes ten redirects and /hop/11 takes eleven.
        int n = std::stoi(r.path.substr(5));
        return n == 0 ? Reply::json("done") : Reply::redirect(302, "/hop/" + std::to_string(n - 1));
    });
    auto client = make_client();
    auto ten = client.send(get(server.base_url() + "/hop/10"));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->body, "done");
    EXPECT_EQ(ten->final_url, server.base_url() + "/hop/0");

    auto eleven = client.send(get(server.base_url() + "/hop/11"));
    ASSERT_FALSE(eleven);
    EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
}

TEST(HttpClient, CredentialsStayWithTheirOrigin) {
    FakeTessarion first;
    FakeTessarion other;
    first.on("GET", "/here", [](const RecordedRequest&) { return Reply::redirect(302, "/there"); });
    first.on("GET", "/there", [](const RecordedRequest&) { return Reply::empty(); });
    first.on("GET", "/away", [&](const RecordedRequest&) {
        return Reply::redirect(302, other.base_url() + "/landing");
    });
    other.on("GET", "/landing", [](const RecordedRequest&) { return Reply::empty(); });
    auto client = make_client();

    // Each path is sent once with Basic and once with a bearer token. /here redirects within the
    // same server; /away redirects to the other one, which has its own port and so is another
    // origin.
    for (const char* path : {"/here", "/away"}) {
        Request basic = get(first.base_url() + path);
        basic.basic = BasicAuth{"u", "p"};
        ASSERT_TRUE(client.send(basic));
        Request bearer = get(first.base_url() + path);
        bearer.bearer = "tok";
        ASSERT_TRUE(client.send(bearer));
    }
    auto same = first.requests_to("GET", "/there");
    ASSERT_EQ(same.size(), 2u);
    // The first request to /there is the Basic one and the second the bearer one, following the
    // order of the loop.
    EXPECT_TRUE(same[0].basic_credentials());
    EXPECT_EQ(same[1].header("Authorization"), "Bearer tok");
    auto elsewhere = other.requests_to("GET", "/landing");
    ASSERT_EQ(elsewhere.size(), 2u);
    // Neither kind of credential follows the hop to the other origin.
    EXPECT_FALSE(elsewhere[0].header("Authorization"));
    EXPECT_FALSE(elsewhere[1].header("Authorization"));
}

TEST(HttpClient, CookiesPersistOnlyWithTheStore) {
    FakeTessarion server;
    server.on("GET", "/set", [](const RecordedRequest&) {
        Reply reply = Reply::redirect(302, "/after");
        reply.headers.emplace_back("Set-Cookie", "session=abc; Path=/; HttpOnly");
        return reply;
    });
    server.on("GET", "/after", [](const RecordedRequest&) { return Reply::empty(); });
    server.on("POST", "/use", [](const RecordedRequest&) { return Reply::empty(); });

    // A cookie set on a redirect reply is stored right away and sent on the request the redirect
    // leads to.
    auto with_store = make_client({.timeout = std::chrono::seconds{30}, .cookie_store = true});
    ASSERT_TRUE(with_store.send(get(server.base_url() + "/set")));
    // Another thread, same client: the store is the client's, not the thread's.
    std::thread([&] {
        // An ASSERT inside the lambda returns only from the lambda; the join still runs.
        ASSERT_TRUE(with_store.send(json_request("POST", server.base_url() + "/use", "{}")));
    }).join();
    EXPECT_EQ(server.requests_to("GET", "/after").at(0).header("Cookie"), "session=abc");
    EXPECT_EQ(server.requests_to("POST", "/use").at(0).header("Cookie"), "session=abc");

    server.clear_requests();
    auto without = make_client();
    ASSERT_TRUE(without.send(get(server.base_url() + "/set")));
    ASSERT_TRUE(without.send(json_request("POST", server.base_url() + "/use", "{}")));
    // Without a store, the cookie is not sent even on the hop that directly follows the reply that
    // set it.
    EXPECT_FALSE(server.requests_to("GET", "/after").at(0).header("Cookie"));
    EXPECT_FALSE(server.requests_to("POST", "/use").at(0).header("Cookie"));

    // A fresh client starts without the first one's cookies.
    auto fresh = make_client({.timeout = std::chrono::seconds{30}, .cookie_store = true});
    ASSERT_TRUE(fresh.send(json_request("POST", server.base_url() + "/use", "{}")));
    // back() is the latest POST, the one from the fresh client.
    EXPECT_FALSE(server.requests_to("POST", "/use").back().header("Cookie"));
}

TEST(HttpClient, DecodesTheDeclaredCharset) {
    struct Case {
        const char* name;
        const char* content_type;
        std::string bytes;
        std::string expected;
    };
    // The charset may be quoted or written without a space after the semicolon; when none is
    // declared, or the one named is unknown, the body is read as UTF-8.
    const Case cases[] = {
        {"latin-1", "text/html; charset=ISO-8859-1", "caf\xE9", "café"},
        {"quoted windows-1252", "text/plain;charset=\"windows-1252\"", "\x80 5", "€ 5"},
        {"windows-1258, whose last letter iconv holds back",
         "application/json; charset=windows-1258", "Vi\xEA", "Vi\xC3\xAA"},
        {"utf-8 declared", "application/json; charset=utf-8", "\"été\"", "\"été\""},
        {"none declared", "application/json", "\"été\"", "\"été\""},
        {"malformed utf-8", "text/plain",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"unknown charset", "text/plain; charset=x-nonsense", "ok é", "ok é"},
    };
    FakeTessarion server;
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The route captures the case by reference and is set again for each case before its send.
        server.on("GET", "/text",
                  [&](const RecordedRequest&) { return Reply::text(c.bytes, c.content_type); });
        auto response = client.send(get(server.base_url() + "/text"));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, c.expected);
    }
}

// No Accept-Encoding goes out, but a server may compress all the same: the
// text is what it compressed, decoded by its charset.
TEST(HttpClient, CompressedReplySentUnaskedIsInflated) {
    // The text is in ISO-8859-1 while the expected body is UTF-8, so the client has to inflate the
    // body before decoding its charset.
    const std::string text = "{\"data\":\"caf\xE9\"}";
    // compressBound sizes a zlib stream; the 32 extra bytes leave room for gzip's larger header
    // and trailer, so a single Z_FINISH call can complete the stream.
    std::string packed(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
    z_stream stream{};
    // Adding 16 to windowBits 15 asks zlib for the gzip wrapper that Content-Encoding: gzip
    // announces.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // avail_out is the room deflate left unused, so this trims the string to the bytes it actually
    // wrote.
    packed.resize(packed.size() - stream.avail_out);
    deflateEnd(&stream);

    FakeTessarion server;
    server.on("GET", "/packed", [&](const RecordedRequest&) {
        Reply reply = Reply::text(packed, "application/json; charset=ISO-8859-1");
        reply.headers.emplace_back("Content-Encoding", "gzip");
        return reply;
    });
    auto response = make_client().send(get(server.base_url() + "/packed"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "{\"data\":\"café\"}");
    EXPECT_FALSE(server.requests().at(0).header("Accept-Encoding"));
}

TEST(HttpClient, FailedSendsGiveCurlsDescription) {
    std::string closed_url;
    {
        FakeTessarion gone;
        // Once the server goes out of scope, nothing listens on its port any more, so the
        // connection is refused.
        closed_url = gone.base_url() + "/x";
    }
    auto client = make_client();
    auto refused = client.send(get(closed_url));
    ASSERT_FALSE(refused);
    // "onnect" matches curl's message whether it writes "Connect" or "connect".
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

    // A string that is not a URL, a scheme with no host, a scheme the client does not handle, and
    // an empty URL: each must fail with some message.
    for (const char* bad : {"not a url", "http://", "ftp://127.0.0.1/file", ""}) {
        SCOPED_TRACE(bad);
        auto failed = client.send(get(bad));
        ASSERT_FALSE(failed);
        EXPECT_FALSE(failed.error().empty());
    }
}

TEST(HttpClient, HeaderValuesCannotSmuggleLines) {
    FakeTessarion server;
    Request request = get(server.base_url() + "/x");
    // A CR LF inside a value would start a new header line. The send is refused before anything
    // reaches the server.
    request.headers = {{"x-session-key", "k\r\nX-Injected: 1"}};
    EXPECT_FALSE(make_client().send(request));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, TotalTimeoutEndsASilentServer) {
    FakeTessarion server;
    server.never_answer(true);
    auto client = make_client({.timeout = std::chrono::seconds{1}});
    auto start = std::chrono::steady_clock::now();
    auto response = client.send(get(server.base_url() + "/slow"));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
    // Between 0.9 s and 5 s, and with a single request recorded: the one-second total timeout
    // ended the send, and nothing was retried.
    EXPECT_GE(elapsed, std::chrono::milliseconds{900});
    EXPECT_LT(elapsed, std::chrono::seconds{5});
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, TimeoutDuringTheBodyKeepsTheStatus) {
    FakeTessarion server;
    server.on("GET", "/half", [](const RecordedRequest&) {
        Reply reply = Reply::json(R"({"data":{"long":"0123456789"}})", 500);
        reply.stall_after_headers = 5;
        return reply;
    });
    auto client = make_client({.timeout = std::chrono::seconds{1}});
    auto response = client.send(get(server.base_url() + "/half"));
    ASSERT_TRUE(response) << response.error();
    // The timeout strikes after the status has arrived, so the send still succeeds: the status is
    // kept, the body is empty, and body_error holds the reason.
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "");
    ASSERT_TRUE(response->body_error);
    EXPECT_FALSE(response->body_error->empty());
}

// Pieces of a body that says the same byte again and again, up to `total`.
StreamingServer::Source repeated(char byte, std::uint64_t total) {
    // Gives 64 KiB per call until total is reached, then empty pieces. For 100 KiB: 64 KiB, then
    // 36 KiB, then "". This assumes sent never passes total.
    return [byte, total](std::uint64_t sent) {
        return std::string(std::min<std::uint64_t>(total - sent, 64 * 1024), byte);
    };
}

// A gzip body without end that inflates a thousand times over. After a full
// flush deflate starts afresh, so the same blocks stand for every further
// MiB of zeros and the server spends nothing making them.
StreamingServer::Source endless_gzip() {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(mib, '\0');
    auto flushed_mib = [&] {
        std::string out(64 * 1024, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(zeros.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // A full flush empties all of deflate's output and resets its state, so each later
        // megabyte of zeros compresses to the same bytes.
        deflate(&stream, Z_FULL_FLUSH);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    // Only the first piece carries the gzip header; every later piece is the same flushed block,
    // which is why the body never ends.
    std::string first = flushed_mib(); // with the gzip header
    std::string next = flushed_mib();
    deflateEnd(&stream);
    return [first, next](std::uint64_t sent) { return sent == 0 ? first : next; };
}

// Whatever the server sends, the client stops reading past 64 MiB of decoded
// text and fails as a send fails, in words of its own.
TEST(HttpClient, RepliesPastTheLimitAreRefusedWithoutBeingRead) {
    struct Case {
        const char* name;
        std::string head;
        StreamingServer::Source source;
    };
    // The head lacks its closing blank line; each case adds its own framing headers and then the
    // blank line.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const Case cases[] = {
        {"1 GiB body", ok + "Content-Length: 1073741824\r\n\r\n", repeated('a', 1024 * mib)},
        {"endless chunked body", ok + "Transfer-Encoding: chunked\r\n\r\n",
         [](std::uint64_t) { return "10000\r\n" + std::string(0x10000, 'a') + "\r\n"; }},
        {"endless gzip sent unasked", ok + "Content-Encoding: gzip\r\nConnection: close\r\n\r\n",
         endless_gzip()},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, with the same client sending to all of them.
        StreamingServer server(c.head, c.source);
        auto response = client.send(get(server.url()));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), too_large);
        auto sent = server.sent(1);
        ASSERT_EQ(sent.size(), 1u);
        // What the kernel's socket buffers took besides is all that went.
        EXPECT_LT(sent[0], 64 * mib + 32 * mib);
    }
}

// The same bytes in chunks: no length is declared, so the text cannot be
// given its room at once and grows as the body comes.
StreamingServer::Source chunked(char byte, std::uint64_t total) {
    // Emits chunks of at most 64 KiB, each with its size in lowercase hex, then the closing
    // "0\r\n\r\n" once, and empty strings after that. A size is at most 65536, written "10000", so
    // the zeroed sixteen-byte array always keeps a terminating zero for hex.data().
    return [byte, left = total, ended = false](std::uint64_t) mutable -> std::string {
        if (ended)
            return {};
        if (left == 0) {
            ended = true;
            return "0\r\n\r\n";
        }
        const std::uint64_t size = std::min<std::uint64_t>(left, 64 * 1024);
        left -= size;
        std::array<char, 16> hex{};
        std::to_chars(hex.data(), hex.data() + hex.size(), size, 16);
        return hex.data() + std::string("\r\n") + std::string(size, byte) + "\r\n";
    };
}

// The limit is on the text once decoded: 32 MiB of "é" in ISO-8859-1 make
// exactly 64 MiB of UTF-8, one more letter is too many; each malformed byte
// costs the three of U+FFFD. Whether or not the length is declared, a reply
// at the limit costs little more than its text: no buffer grows past the
// limit, and while the text moves to a larger one the two stay within it.
TEST(HttpClient, LimitHoldsForTheDecodedText) {
    struct Case {
        const char* name;
        const char* charset;
        bool declared_length;
        char byte;
        std::uint64_t length;
        std::uint64_t text; // 0: too large
    };
    // 64 MiB is 67108864 bytes; divided by 3 and rounded down that gives 22369621 malformed bytes,
    // which become 67108863 bytes of text, one under the limit. One byte more gives 67108866,
    // which is over.
    constexpr std::uint64_t malformed_at_limit = 64 * mib / 3;
    constexpr auto cases = std::array<Case, 10>{{
        {"64 MiB of UTF-8", "utf-8", true, 'a', 64 * mib, 64 * mib},
        {"one byte more", "utf-8", true, 'a', 64 * mib + 1, 0},
        {"64 MiB of UTF-8, chunked", "utf-8", false, 'a', 64 * mib, 64 * mib},
        {"one byte more, chunked", "utf-8", false, 'a', 64 * mib + 1, 0},
        {"32 MiB of latin-1 letters", "ISO-8859-1", true, '\xE9', 32 * mib, 64 * mib},
        {"one letter more", "ISO-8859-1", true, '\xE9', 32 * mib + 1, 0},
        {"32 MiB of latin-1 letters, chunked", "ISO-8859-1", false, '\xE9', 32 * mib, 64 * mib},
        {"60 MiB of latin-1 ASCII", "ISO-8859-1", true, 'a', 60 * mib, 60 * mib},
        {"malformed UTF-8 up to the limit, chunked", "utf-8", false, '\xFF', malformed_at_limit,
         3 * malformed_at_limit},
        {"one malformed byte more, chunked", "utf-8", false, '\xFF', malformed_at_limit + 1, 0},
    }};
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The head names the charset and then either a Content-Length or chunked framing, which
        // decides whether the text can be sized up front or has to grow as it comes.
        const std::string head =
            std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=") + c.charset +
            "\r\n" +
            (c.declared_length ? "Content-Length: " + std::to_string(c.length)
                               : std::string("Transfer-Encoding: chunked")) +
            "\r\n\r\n";
        StreamingServer server(head, c.declared_length ? repeated(c.byte, c.length)
                                                       : chunked(c.byte, c.length));
        // Where peak memory can be measured, a send may raise it by at most 80 MiB. A 64 MiB text
        // together with a second buffer of the same size would need 128 MiB and fail this check.
        PeakMemory peak;
        auto response = client.send(get(server.url()));
        if (c.text == 0) {
            // Comparing against the message also catches a send that succeeded, which shows up as
            // "no error".
            EXPECT_EQ(response ? std::string("no error") : response.error(), too_large);
        } else {
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->body.size(), c.text);
        }
        if (peak.measurable()) {
            EXPECT_LE(peak.growth(), 80) << "MiB";
        }
    }
}

TEST(HttpClient, OneClientServesManyThreads) {
    FakeTessarion server;
    server.on("POST", "/echo", [](const RecordedRequest& r) { return Reply::json(r.body); });
    // Eight threads, five rounds each, all through one client with a cookie store. Every body is
    // unique to its thread and round, so a reply that went to the wrong request fails the echo
    // check.
    auto client = make_client({.timeout = std::chrono::seconds{30}, .cookie_store = true});
    std::vector<std::thread> threads;
    std::array<bool, 8> ok{};
    for (std::size_t i = 0; i < ok.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                std::string body = "t" + std::to_string(i) + "r" + std::to_string(round);
                auto response =
                    client.send(json_request("POST", server.base_url() + "/echo", body));
                if (!response || response->body != body)
                    return;
            }
            // Each thread writes only its own element, and only after all five of its rounds have
            // echoed back correctly.
            ok[i] = true;
        });
    for (auto& thread : threads)
        thread.join();
    for (bool each : ok)
        EXPECT_TRUE(each);
    // 8 threads × 5 rounds = 40 requests, none of them lost or repeated.
    EXPECT_EQ(server.request_count(), 40u);
}

} // namespace
} // namespace lumidrop::http

namespace lumidrop::http {
namespace {

// The proxy is taken from the environment; the fake plays the proxy here and
// sees the absolute request target. Nothing leaves loopback.
TEST(HttpClient, UsesTheProxyFromTheEnvironment) {
    FakeTessarion proxy;
    // The route is keyed by the absolute URL, because a proxy receives the full URL as the request
    // target.
    proxy.on_prefix("GET", "http://tessarion.invalid/",
                    [](const RecordedRequest&) { return Reply::json(R"({"via":"proxy"})"); });
    // The old value is saved and then restored before any assertion, so a failing ASSERT cannot
    // leave the variable pointing at a proxy that is gone.
    const char* saved = std::getenv("http_proxy");
    std::string saved_value = saved ? saved : "";
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    // A .invalid host never resolves, so any reply at all must have come through the proxy.
    auto response = make_client().send(get("http://tessarion.invalid/service.php/Auth"));
    if (saved)
        ::setenv("http_proxy", saved_value.c_str(), 1);
    else
        ::unsetenv("http_proxy");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, R"({"via":"proxy"})");
    ASSERT_EQ(proxy.request_count(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://tessarion.invalid/service.php/Auth");
}

} // namespace
} // namespace lumidrop::http
