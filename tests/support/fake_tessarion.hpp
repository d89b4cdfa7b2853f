#pragma once

// A fake Tessarion instance for the tests: a small HTTP/1.1 server on
// 127.0.0.1, on a port of its own (the kernel picks it), running on its own
// threads from construction to destruction.
//
// It records every request it receives, in arrival order, with the headers
// exactly as sent (names as written, in order), so that tests can assert what
// the program really put on the wire. Answers come from handlers that tests
// register per method and path; a request that matches none gets 404 with an
// empty JSON object.
//
// Switches, for the failure rows:
//   - answer_everything(...)  every request gets the same canned answer
//                             (an HTML page, an empty body, a refused status),
//                             whatever the handlers say;
//   - never_answer(true)      requests are read and recorded but never
//                             answered; the connection stays open until the
//                             fake is destroyed (for time-outs);
//   - a Reply with `stall_after_headers` sends the status line, the headers and
//     part of the body, then holds the connection (time-out during the body).
//
// Destruction closes every connection at once, so a client left waiting sees
// the connection drop and the test's teardown never waits for a time-out.
//
// The detection probes are built in as helpers: serve_graphql_probe() and
// serve_json_v17_probe(). Areas add their own routes on top (GraphQL services,
// the web login and media uploader, JSON v1.7 routes) with on() / on_prefix().
//
// Every member may be called from any thread; handlers run on the fake's
// connection threads, one thread per connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumidrop::testing {

using FakeHeader = std::pair<std::string, std::string>;

struct RecordedRequest {
    std::string method;
    std::string target; // path and query, as sent
    std::string path;   // before the "?"
    std::string query;  // after the "?", still percent-encoded; empty without one
    std::vector<FakeHeader> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The names of the headers, in the order sent.
    std::vector<std::string> header_names() const;
    // User and password of an "Authorization: Basic" header.
    std::optional<std::pair<std::string, std::string>> basic_credentials() const;
    // The value of one query parameter, percent-decoded ("+" stays "+").
    std::optional<std::string> query_value(std::string_view name) const;
    // The fields of an application/x-www-form-urlencoded body, in order, decoded.
    std::vector<std::pair<std::string, std::string>> form_fields() const;
};

struct Reply {
    int status = 200;
    // The reason phrase sent on the wire. Deliberately unusual, so that a
    // test sees whether the client shows its own phrase or the server's.
    std::string reason = "Fake Reason";
    // Sent as given, after the Content-Length that the fake adds itself.
    std::vector<FakeHeader> headers;
    std::string body;
    // Send the status, the headers (with the full Content-Length) and only
    // this many bytes of the body, then hold the connection open.
    std::optional<std::size_t> stall_after_headers;

    static Reply json(std::string body, int status = 200);
    static Reply html(std::string body, int status = 200);
    static Reply text(std::string body, std::string content_type, int status = 200);
    static Reply empty(int status = 200);
    static Reply redirect(int status, std::string location);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// A proxy from the environment would take the tests' loopback requests away
// from the fakes; the client honours no_proxy, so loopback is added to it.
void keep_loopback_off_proxies();

class FakeTessarion {
public:
    FakeTessarion();
    ~FakeTessarion();
    FakeTessarion(const FakeTessarion&) = delete;
    FakeTessarion& operator=(const FakeTessarion&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}", without a trailing slash.
    std::string base_url() const;

    // Registers (or replaces) the handler of one method and exact path.
    void on(std::string method, std::string path, Handler handler);
    // A handler for every path that starts with the prefix; exact paths win,
    // then the longest prefix.
    void on_prefix(std::string method, std::string prefix, Handler handler);

    // Every request gets this answer, whatever the handlers; nullopt restores them.
    void answer_everything(std::optional<Reply> reply);
    // Requests are recorded and never answered while this is on.
    void never_answer(bool on);

    // The probe of the GraphQL generation: POST /service.php/Auth answering
    // `body` with `status`. The default is what a GraphQL server answers.
    void serve_graphql_probe(std::string body = R"({"data":{"__typename":"Query"}})",
                             int status = 200);
    // The probe of the JSON v1.7 generation: GET /service.php/auth/login
    // answering {"ok":true} with 200 for these credentials and {"ok":false}
    // with 401 otherwise.
    void serve_json_v17_probe(std::string login, std::string password);
    // True for the document of the GraphQL probe, so that an Auth handler that
    // also logs in can tell the two apart.
    static bool is_graphql_probe(const RecordedRequest& request);

    // Copies of what arrived so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have arrived, at most `limit`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
    // Waits until this side has closed every connection it accepted, at most
    // `limit`: its descriptors live in the test's process.
    bool wait_for_connections_closed(std::chrono::milliseconds limit) const;
    void clear_requests();

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix = false;
        Handler handler;
    };

    void accept_loop();
    void serve_connection(int fd);
    Reply answer(const RecordedRequest& request);
    void hold_until_stopped();
    void forget_connection(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Route> routes_;
    std::optional<Reply> override_;
    bool never_answer_ = false;
    std::vector<RecordedRequest> recorded_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
};

} // namespace lumidrop::testing
