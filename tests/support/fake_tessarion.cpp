/*
 * A loopback HTTP/1.1 server for tests that answers one request per connection. The constructor
 * binds a port the kernel picks and starts an acceptor thread, which gives each accepted
 * connection a worker thread. The worker reads the head, then the body (by Content-Length or
 * chunked), records the request and answers from the override, the route table or a 404. Routes,
 * records, open descriptors and workers are shared under `mutex_`, and `changed_` wakes waiters on
 * a new request, a closed connection or the stop. The destructor shuts every socket down, then
 * joins the acceptor before the workers.
 */
#include "support/fake_tessarion.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/percent_encode.hpp"
#include "support/base64_decode.hpp"
#include "support/loopback_listener.hpp"

namespace lumidrop::testing {

namespace {

// ASCII-only, so no locale is involved; bytes outside A–Z pass unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first, so std::equal never reads past the end of `b`.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// A trailing "\r" is stripped too, but only at the end.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// "a=1&&b" gives ("a","1") and ("b",""): empty items are skipped, and an item without "=" gets an
// empty value. `plus_is_space` is handed to percent_decode for names and values alike.
std::vector<std::pair<std::string, std::string>> split_pairs(std::string_view text,
                                                             bool plus_is_space) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view item = text.substr(0, amp);
        // After the last item `text` becomes empty, which ends the loop.
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (item.empty())
            continue;
        auto eq = item.find('=');
        pairs.emplace_back(percent_decode(item.substr(0, eq), plus_is_space),
                           eq == std::string_view::npos
                               ? std::string{}
                               : percent_decode(item.substr(eq + 1), plus_is_space));
    }
    return pairs;
}

// Reads from the socket into `buffer` until it holds `wanted` bytes; false on
// a closed or failed connection.
bool read_until_size(int fd, std::string& buffer, std::size_t wanted) {
    // EINTR is retried; a return of 0 means the peer closed before `wanted` bytes arrived.
    char chunk[16384];
    while (buffer.size() < wanted) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

// `found` is an offset into the whole buffer. The search starts at `from`, so a marker seen
// earlier is not found again. Without a marker after more than 8 MiB it gives up, so a head that
// never ends cannot grow the buffer without bound.
bool read_until_marker(int fd, std::string& buffer, std::string_view marker, std::size_t from,
                       std::size_t& found) {
    char chunk[16384];
    for (;;) {
        found = buffer.find(marker, from);
        if (found != std::string::npos)
            return true;
        if (buffer.size() > (8u << 20))
            return false;
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// Content-Length always gives the full body size, even when the body is withheld for HEAD or cut
// short by a stall. "Connection: close" matches the one request served per connection.
std::string serialise_head(const Reply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace

// --- RecordedRequest ---------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Linear search that returns the first match, so a repeated header yields its first value.
    for (const auto& [key, value] : headers)
        if (same_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& entry : headers)
        names.push_back(entry.first);
    return names;
}

// The "Basic " prefix is matched with case. The split is at the first colon, so "u:p:q" gives
// ("u", "p:q").
std::optional<std::pair<std::string, std::string>> RecordedRequest::basic_credentials() const {
    auto value = header("Authorization");
    if (!value || !value->starts_with("Basic "))
        return std::nullopt;
    auto decoded = base64_decode(trim(std::string_view(*value).substr(6)));
    if (!decoded)
        return std::nullopt;
    auto colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// The first parameter of that name wins; a name without "=" gives an empty string.
std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
    for (auto& [key, value] : split_pairs(query, false))
        if (key == name)
            return value;
    return std::nullopt;
}

// Here "+" decodes to a space, unlike in query_value.
std::vector<std::pair<std::string, std::string>> RecordedRequest::form_fields() const {
    return split_pairs(body, true);
}

// --- Reply -------------------------------------------------------------------

Reply Reply::json(std::string body, int status) {
    return text(std::move(body), "application/json", status);
}

Reply Reply::html(std::string body, int status) {
    return text(std::move(body), "text/html; charset=UTF-8", status);
}

// Content-Type is the only header added, and the reason phrase stays the default.
Reply Reply::text(std::string body, std::string content_type, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    reply.body = std::move(body);
    return reply;
}

// No headers and an empty body, so the reply carries "Content-Length: 0".
Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// The body stays empty; only the Location header is added.
Reply Reply::redirect(int status, std::string location) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// --- FakeTessarion -----------------------------------------------------------

void keep_loopback_off_proxies() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* current = std::getenv("no_proxy");
        std::string value = current ? current : "";
        if (value.find("127.0.0.1") == std::string::npos)
            value += value.empty() ? "127.0.0.1,localhost" : ",127.0.0.1,localhost";
        ::setenv("no_proxy", value.c_str(), 1);
    });
}

FakeTessarion::FakeTessarion() {
    keep_loopback_off_proxies();
    // SOCK_CLOEXEC keeps the socket out of child processes that a test starts.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error("fake instance: socket failed");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads back the port it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake instance: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the socket listens and `port_` is set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The stop flag and the shutdowns share one lock with accept_loop and forget_connection, so no
// descriptor is added or closed while they run.
FakeTessarion::~FakeTessarion() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes workers parked in hold_until_stopped and any test in a wait_for_ call.
    changed_.notify_all();
    // Once the acceptor has ended, no worker can be added, so the swap below takes them all.
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Taken under the lock but joined outside it, because each worker locks the mutex in
        // forget_connection before it ends.
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
}

std::string FakeTessarion::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeTessarion::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Only an exact route of the same method and path is replaced; a prefix route with the same
    // text stays.
    std::erase_if(routes_, [&](const Route& route) {
        return !route.prefix && route.method == method && route.path == path;
    });
    routes_.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void FakeTessarion::on_prefix(std::string method, std::string prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    // Only a prefix route of the same method and prefix is replaced; an exact route with that path
    // stays.
    std::erase_if(routes_, [&](const Route& route) {
        return route.prefix && route.method == method && route.path == prefix;
    });
    routes_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void FakeTessarion::answer_everything(std::optional<Reply> reply) {
    std::lock_guard lock(mutex_);
    // Checked first in answer, before any route.
    override_ = std::move(reply);
}

void FakeTessarion::never_answer(bool on) {
    std::lock_guard lock(mutex_);
    never_answer_ = on;
}

void FakeTessarion::serve_graphql_probe(std::string body, int status) {
    // The handler ignores the request, so every POST to Auth gets this answer, logins included.
    on("POST", "/service.php/Auth", [body = std::move(body), status](const RecordedRequest&) {
        return Reply::json(body, status);
    });
}

void FakeTessarion::serve_json_v17_probe(std::string login, std::string password) {
    on("GET", "/service.php/auth/login",
       [login = std::move(login), password = std::move(password)](const RecordedRequest& request) {
           auto credentials = request.basic_credentials();
           if (credentials && credentials->first == login && credentials->second == password)
               return Reply::json(R"({"ok":true})");
           return Reply::json(R"({"ok":false,"errors":["authentication failed"]})", 401);
       });
}

bool FakeTessarion::is_graphql_probe(const RecordedRequest& request) {
    // With exceptions off, malformed JSON gives a discarded value that is not an object, so the
    // result is false rather than an exception. The query text must match exactly, whitespace
    // included.
    auto document = nlohmann::json::parse(request.body, nullptr, false);
    return document.is_object() && document.contains("query") &&
           document["query"] == "query { __typename }";
}

std::vector<RecordedRequest> FakeTessarion::requests() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

std::vector<RecordedRequest> FakeTessarion::requests_to(std::string_view method,
                                                        std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& request : recorded_)
        if (request.method == method && request.path == path)
            matching.push_back(request);
    return matching;
}

std::size_t FakeTessarion::request_count() const {
    std::lock_guard lock(mutex_);
    return recorded_.size();
}

bool FakeTessarion::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so this returns true at once if enough requests already
    // arrived, and false on time-out.
    return changed_.wait_for(lock, limit, [&] { return recorded_.size() >= count; });
}

bool FakeTessarion::wait_for_connections_closed(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_fds_.empty(); });
}

void FakeTessarion::clear_requests() {
    std::lock_guard lock(mutex_);
    // Later waits then count from zero, since wait_for_requests compares against the size of
    // `recorded_`.
    recorded_.clear();
}

void FakeTessarion::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A failure during the stop ends the loop; other errors except EINTR and ECONNABORTED
            // end it too, and no more connections are served.
            if (stopping_)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked again under the lock: a connection accepted just as the destructor shuts down is
        // closed here rather than left off `open_fds_`.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        // Workers are joined only by the destructor, so one thread per connection stays until
        // then.
        workers_.emplace_back([this, fd] { serve_connection(fd); });
    }
}

void FakeTessarion::forget_connection(int fd) {
    {
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
        // Closed under the lock, so that the destructor never shuts down a
        // descriptor number that has meanwhile been reused.
        ::close(fd);
    }
    changed_.notify_all();
}

void FakeTessarion::hold_until_stopped() {
    std::unique_lock lock(mutex_);
    // The predicate makes a notify that came before the wait harmless.
    changed_.wait(lock, [&] { return stopping_.load(); });
}

// The order is the override, then an exact route, then the longest prefix. With prefixes "/a" and
// "/a/b" and the exact "/a/b/c", a request for "/a/b/c" takes the exact route and "/a/b/d" takes
// "/a/b". The handler is copied out and called without the lock, so a handler may call on() or
// requests().
Reply FakeTessarion::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (override_)
            return *override_;
        const Route* best = nullptr;
        for (const auto& route : routes_) {
            if (route.method != request.method)
                continue;
            if (!route.prefix && route.path == request.path) {
                best = &route;
                break;
            }
            // Once an exact route matches the loop breaks, so `best` can only be a prefix route
            // here.
            if (route.prefix && request.path.starts_with(route.path) &&
                (best == nullptr || (best->prefix && route.path.size() > best->path.size())))
                best = &route;
        }
        if (best == nullptr)
            return Reply::json("{}", 404);
        handler = best->handler;
    }
    return handler(request);
}

void FakeTessarion::serve_connection(int fd) {
    std::string buffer;
    std::size_t head_end = 0;
    if (!read_until_marker(fd, buffer, "\r\n\r\n", 0, head_end)) {
        forget_connection(fd);
        return;
    }
    RecordedRequest request;
    // `head` ends before the blank line, so header parsing never sees it.
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    // "POST /x?y=1 HTTP/1.1" gives the method "POST", the target "/x?y=1", the path "/x" and the
    // query "y=1"; a line with fewer than two spaces drops the connection unrecorded.
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
        forget_connection(fd);
        return;
    }
    request.method = std::string(request_line.substr(0, first_space));
    request.target =
        std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);

    // Header lines without a colon are skipped; repeated names are kept, in order.
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
    }

    // Sent before the body is read, so a client that waits for it goes on to send the body.
    if (auto expect = request.header("Expect");
        expect && same_ignoring_case(*expect, "100-continue"))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");

    std::size_t body_start = head_end + 4;
    bool complete = true;
    // Each chunk is "hex size\r\ndata\r\n", and size 0 ends the body. "5\r\nhello\r\n0\r\n\r\n"
    // gives "hello": after "5" it reads 5+2 bytes, then "0" and its 2 bytes, and stops.
    if (auto te = request.header("Transfer-Encoding"); te && same_ignoring_case(*te, "chunked")) {
        std::size_t at = body_start;
        for (;;) {
            std::size_t size_end = 0;
            if (!read_until_marker(fd, buffer, "\r\n", at, size_end)) {
                complete = false;
                break;
            }
            std::size_t size = std::stoul(buffer.substr(at, size_end - at), nullptr, 16);
            at = size_end + 2;
            if (!read_until_size(fd, buffer, at + size + 2)) {
                complete = false;
                break;
            }
            request.body.append(buffer, at, size);
            at += size + 2;
            if (size == 0)
                break;
        }
    } else {
        // Without Content-Length the body is taken as empty.
        std::size_t length = 0;
        if (auto value = request.header("Content-Length"))
            length = std::stoul(*value);
        complete = read_until_size(fd, buffer, body_start + length);
        if (complete)
            request.body = buffer.substr(body_start, length);
    }
    if (!complete) {
        forget_connection(fd);
        return;
    }

    // Recorded before any answer, so wait_for_requests sees a request even when it is never
    // answered.
    bool silent = false;
    {
        std::lock_guard lock(mutex_);
        recorded_.push_back(request);
        silent = never_answer_;
    }
    changed_.notify_all();

    if (silent) {
        hold_until_stopped();
        forget_connection(fd);
        return;
    }

    Reply reply;
    // A handler's exception becomes a 500 whose plain-text body is the exception's message.
    try {
        reply = answer(request);
    } catch (const std::exception& error) {
        reply = Reply::text(error.what(), "text/plain", 500);
    }
    std::string head_text = serialise_head(reply);
    if (reply.stall_after_headers) {
        // With a 100-byte body and 10 here, the head claims 100 bytes but only 10 follow.
        std::size_t part = std::min(*reply.stall_after_headers, reply.body.size());
        send_all(fd, head_text + reply.body.substr(0, part));
        hold_until_stopped();
    } else {
        // A HEAD reply keeps the full Content-Length but sends no body.
        send_all(fd, head_text + (request.method == "HEAD" ? std::string{} : reply.body));
        // Let the client read everything before the connection goes.
        ::shutdown(fd, SHUT_WR);
        char sink[512];
        // Drains the input until the client closes its side or fails, so the close that follows
        // does not discard unread data.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    // Every path out of serve_connection ends here, which closes the descriptor and takes it off
    // `open_fds_`.
    forget_connection(fd);
}

} // namespace lumidrop::testing
