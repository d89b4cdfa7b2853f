#include "http/http_client.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_tessarion.hpp"

namespace lumidrop::http {
namespace {

using testing::FakeTessarion;
using testing::RecordedRequest;
using testing::Reply;

Client make_client(ClientOptions options = {}) {
    auto client = Client::create(options);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

Request get(std::string url) {
    Request request;
    request.method = "GET";
    request.url = std::move(url);
    return request;
}

TEST(StatusText, RegisteredPhraseOrUnknown) {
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
    EXPECT_EQ(response->header("x-first"), "1");
    EXPECT_EQ(response->header("X-SECOND"), "2");
    EXPECT_FALSE(response->header("X-Third"));
}

TEST(HttpClient, SendsOwnHeadersInOrderWithoutExpect) {
    FakeTessarion server;
    server.on("POST", "/tus", [](const RecordedRequest&) { return Reply::empty(201); });
    Request request = json_request("POST", server.base_url() + "/tus", R"({"query":"x"})");
    request.bearer = "secret-token";
    request.headers = {
        {"X-Requested-With", "XMLHttpRequest"}, {"Tus-Resumable", "1.0.0"}, {"x-session-key", ""}};
    // Large enough that curl would otherwise wait for 100-continue.
    std::string big(2 << 20, 'b');
    request.body = big;
    auto response = make_client().send(request);
    ASSERT_TRUE(response) << response.error();

    auto received = server.requests_to("POST", "/tus");
    ASSERT_EQ(received.size(), 1u);
    const auto& sent = received[0];
    EXPECT_EQ(sent.body, big);
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(sent.header("x-session-key"), "");

    std::vector<std::string> ours;
    for (const auto& name : sent.header_names())
        if (name == "Content-Type" || name == "Authorization" || name == "X-Requested-With" ||
            name == "Tus-Resumable" || name == "x-session-key")
            ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "Authorization", "X-Requested-With",
                                              "Tus-Resumable", "x-session-key"}));
}

TEST(HttpClient, RawBodyKeepsTheCallersContentTypeAndBytes) {
    FakeTessarion server;
    server.on("PATCH", "/files/1", [](const RecordedRequest&) { return Reply::empty(204); });
    std::string bytes(5 * 1024 * 1024, '\0');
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
    EXPECT_FALSE(sent.header("Content-Type"));
    EXPECT_EQ(sent.header("Content-Length"), "0");
}

TEST(HttpClient, BasicAuthAndFormBody) {
    FakeTessarion server;
    server.serve_json_v17_probe("marie", "pa:ss é");
    Request request = get(server.base_url() + "/service.php/auth/login");
    request.basic = BasicAuth{"marie", "pa:ss é"};
    auto response = make_client().send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");

    server.on("POST", "/login", [](const RecordedRequest&) { return Reply::empty(); });
    std::string form = encode_form({{"username", "a b"}, {"_formName", "login"}});
    ASSERT_TRUE(make_client().send(form_request(server.base_url() + "/login", form)));
    auto sent = server.requests_to("POST", "/login").at(0);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.form_fields(), (std::vector<std::pair<std::string, std::string>>{
                                      {"username", "a b"}, {"_formName", "login"}}));
}

struct RedirectCase {
    const char* name;
    int status;
    const char* method;
    const char* expected_method;
    bool body_kept;
};

TEST(HttpClient, RedirectsChangeTheMethodAsBrowsersDo) {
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
        EXPECT_EQ(arrived[0].header("Content-Type").has_value(), c.body_kept);
    }
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
    FakeTessarion server;
    server.on_prefix("GET", "/hop/", [](const RecordedRequest& r) {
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
    EXPECT_TRUE(same[0].basic_credentials());
    EXPECT_EQ(same[1].header("Authorization"), "Bearer tok");
    auto elsewhere = other.requests_to("GET", "/landing");
    ASSERT_EQ(elsewhere.size(), 2u);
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

    auto with_store = make_client({.timeout = std::chrono::seconds{30}, .cookie_store = true});
    ASSERT_TRUE(with_store.send(get(server.base_url() + "/set")));
    // Another thread, same client: the store is the client's, not the thread's.
    std::thread([&] {
        ASSERT_TRUE(with_store.send(json_request("POST", server.base_url() + "/use", "{}")));
    }).join();
    EXPECT_EQ(server.requests_to("GET", "/after").at(0).header("Cookie"), "session=abc");
    EXPECT_EQ(server.requests_to("POST", "/use").at(0).header("Cookie"), "session=abc");

    server.clear_requests();
    auto without = make_client();
    ASSERT_TRUE(without.send(get(server.base_url() + "/set")));
    ASSERT_TRUE(without.send(json_request("POST", server.base_url() + "/use", "{}")));
    EXPECT_FALSE(server.requests_to("GET", "/after").at(0).header("Cookie"));
    EXPECT_FALSE(server.requests_to("POST", "/use").at(0).header("Cookie"));

    // A fresh client starts without the first one's cookies.
    auto fresh = make_client({.timeout = std::chrono::seconds{30}, .cookie_store = true});
    ASSERT_TRUE(fresh.send(json_request("POST", server.base_url() + "/use", "{}")));
    EXPECT_FALSE(server.requests_to("POST", "/use").back().header("Cookie"));
}

TEST(HttpClient, DecodesTheDeclaredCharset) {
    struct Case {
        const char* name;
        const char* content_type;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"latin-1", "text/html; charset=ISO-8859-1", "caf\xE9", "café"},
        {"quoted windows-1252", "text/plain;charset=\"windows-1252\"", "\x80 5", "€ 5"},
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
        server.on("GET", "/text",
                  [&](const RecordedRequest&) { return Reply::text(c.bytes, c.content_type); });
        auto response = client.send(get(server.base_url() + "/text"));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, c.expected);
    }
}

TEST(HttpClient, FailedSendsGiveCurlsDescription) {
    std::string closed_url;
    {
        FakeTessarion gone;
        closed_url = gone.base_url() + "/x";
    }
    auto client = make_client();
    auto refused = client.send(get(closed_url));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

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
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "");
    ASSERT_TRUE(response->body_error);
    EXPECT_FALSE(response->body_error->empty());
}

TEST(HttpClient, OneClientServesManyThreads) {
    FakeTessarion server;
    server.on("POST", "/echo", [](const RecordedRequest& r) { return Reply::json(r.body); });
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
            ok[i] = true;
        });
    for (auto& thread : threads)
        thread.join();
    for (bool each : ok)
        EXPECT_TRUE(each);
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
    proxy.on_prefix("GET", "http://tessarion.invalid/",
                    [](const RecordedRequest&) { return Reply::json(R"({"via":"proxy"})"); });
    const char* saved = std::getenv("http_proxy");
    std::string saved_value = saved ? saved : "";
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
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
