#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace lumidrop::http {

// "404 Not Found": the code and the registered reason phrase, never the
// server's own; "<unknown status code>" stands in for a code without one.
std::string status_text(int code);

struct ClientOptions {
    // Total time for one request, from the connection to the end of the body.
    std::chrono::seconds timeout{300};
    // In-memory cookies kept for the life of the client (the web session only).
    bool cookie_store = false;
};

struct BasicAuth {
    std::string user;
    std::string password;
};

using Header = std::pair<std::string, std::string>;

struct Request {
    std::string method; // "GET", "POST", "PUT", "PATCH"
    std::string url;
    // Sent in this order, after the body's content type.
    std::vector<Header> headers;
    std::optional<BasicAuth> basic;
    std::optional<std::string> bearer;
    // The body is lent, not copied: a 5 MiB file goes out from the caller's buffer.
    std::optional<std::string_view> body;
    std::optional<std::string> content_type;
};

// Builders for the common bodies; the body view refers to `text`, which the
// caller keeps alive until send() returns.
Request json_request(std::string method, std::string url, std::string_view text);
Request form_request(std::string url, std::string_view encoded_form);
// application/x-www-form-urlencoded encoding of the fields, in order.
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields);

struct Response {
    int status = 0;
    std::string final_url;
    // Every header of the final answer, names as received, in order.
    std::vector<Header> headers;
    // Decoded by the declared charset, else UTF-8. Empty when the body could
    // not be read after the status arrived (a time-out during the body, say).
    std::string body;
    // Set, with the transfer library's description, when the status arrived
    // but the body could not be read; `body` is then empty.
    std::optional<std::string> body_error;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// One HTTP client over libcurl: TLS verification always on, proxy from the
// environment, at most 10 redirects (a POST becomes a GET after 301, 302, 303).
// A client may be used from several threads at once, one request per call.
class Client {
public:
    static Result<Client> create(ClientOptions options = {});

    // The error is curl's own description of a failed send (no answer at all).
    Result<Response> send(const Request& request) const;

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace lumidrop::http
