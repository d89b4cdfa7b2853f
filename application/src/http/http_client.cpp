/*
 * Sends HTTP requests through libcurl, follows redirects by hand, and turns each reply into a
 * status, headers and UTF-8 text. Client::create sets up curl once per process. When cookies are
 * asked for, it also makes a share guarded by mutex callbacks, so cookies persist across requests
 * and threads. Client::send checks the header text, then loops over hops. Each hop reconfigures
 * one easy handle and collects headers through on_header and body bytes through on_body into a
 * Transfer. The hop then either follows a redirect under browser rules or returns the Response.
 * BodyDecoder decodes the body under a 64 MiB cap, and credentials are dropped once a redirect
 * leaves the first origin.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <fmt/format.h>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "http/body_decoder.hpp"

namespace lumidrop::http {

namespace {

// Ten redirects are followed. If the eleventh hop answers with a redirect too, send fails with
// CURLE_TOO_MANY_REDIRECTS.
constexpr int max_redirects = 10;

// Far above any real reply of the server, counted after the body is decoded
// (inflated, turned into UTF-8): a reply may never cost more memory than this.
constexpr std::size_t max_reply_bytes = 64 * 1024 * 1024;
// Must match max_reply_bytes: 64 × 1024 × 1024 bytes is 64 MiB.
constexpr const char* reply_too_large = "Réponse du serveur trop volumineuse (plus de 64 Mio)";

struct ReasonPhrase {
    int code;
    const char* phrase;
};

// The IANA registry of HTTP status codes.
constexpr ReasonPhrase reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// ASCII only and independent of the locale: bytes outside A–Z are returned unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Only space and tab are stripped at the front, but CR and LF are stripped at the end too, since
// curl hands header lines over with their line ending.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// --- libcurl set-up, once per process ---------------------------------------

std::once_flag g_curl_once;
// Written once under the once_flag. Every later call reads the same outcome, so a failed global
// init is reported to each caller and never retried.
CURLcode g_curl_init = CURLE_OK;

Result<void> init_curl() {
    std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_ALL); });
    if (g_curl_init != CURLE_OK)
        return fail(curl_easy_strerror(g_curl_init));
    return {};
}

// The deleters let every early return in send and create free the curl objects.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Scheme, host and port: credentials go only where they were meant to.
std::optional<std::string> origin_of(const std::string& url) {
    // An unparsable URL gives nullopt, so a hop compared with it never matches.
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* raw = nullptr;
        if (curl_url_get(handle.get(), which, &raw, flags) != CURLUE_OK)
            return {};
        CurlString owned(raw);
        return owned.get();
    };
    return fmt::format("{}://{}:{}", part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
                       part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
}

// --- body decoding ----------------------------------------------------------

// The first header of that name, compared without regard to case.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (equals_ignoring_case(key, name))
            return &value;
    return nullptr;
}

std::optional<std::string> declared_charset(const std::vector<Header>& headers) {
    const std::string* content_type = find_header(headers, "content-type");
    if (!content_type)
        return std::nullopt;
    std::string_view rest = *content_type;
    // For "text/html; Charset=\"ISO-8859-1\"" this gives ISO-8859-1. The media type has no "=" and
    // is skipped, each piece is trimmed, and the first charset parameter wins.
    while (!rest.empty()) {
        auto semicolon = rest.find(';');
        std::string_view parameter =
            trim_ows(rest.substr(0, semicolon == std::string_view::npos ? rest.size() : semicolon));
        rest =
            semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !equals_ignoring_case(trim_ows(parameter.substr(0, equals)), "charset"))
            continue;
        std::string_view value = trim_ows(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// The body's length on the wire when the server states it; 0 otherwise.
std::size_t declared_length(const std::vector<Header>& headers) {
    const std::string* value = find_header(headers, "content-length");
    std::size_t length = 0;
    // from_chars leaves length at 0 when the value does not start with a digit or does not fit, so
    // the reserve then asks for nothing.
    if (value)
        std::from_chars(value->data(), value->data() + value->size(), length);
    return length;
}

// --- one transfer -----------------------------------------------------------

struct Transfer {
    // Made at the first byte of the body, when the headers tell the charset.
    std::optional<BodyDecoder> body;
    std::vector<Header> headers;
    bool headers_complete = false;

    // Without a decoder no body byte has arrived yet, so nothing can be over the limit.
    bool over_limit() const { return body && body->over_limit(); }
};

// No exception may leave a curl callback: a failure stops the transfer instead.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        auto* transfer = static_cast<Transfer*>(user);
        if (!transfer->body) {
            // curl passes an answer's headers before its body bytes, so the charset and length are
            // read here, once per transfer.
            transfer->body.emplace(declared_charset(transfer->headers), max_reply_bytes);
            // One buffer of the right size from the start, rather than a
            // series of ever larger copies.
            transfer->body->reserve(declared_length(transfer->headers));
        }
        // Returning a count other than the one given makes curl abort the transfer with a write
        // error. send checks over_limit after perform to tell that case apart.
        return transfer->body->append(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
        return 0;
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        auto* transfer = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new answer begins (after an interim 1xx): only the last one counts.
            transfer->headers.clear();
            transfer->headers_complete = false;
        } else if (line == "\r\n" || line == "\n") {
            transfer->headers_complete = true;
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // A continuation line that comes before any header is dropped.
            if (!transfer->headers.empty()) {
                transfer->headers.back().second += ' ';
                transfer->headers.back().second += trim_ows(line);
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Lines with no colon are ignored. Each value is trimmed, and duplicate names are all
            // kept in order.
            transfer->headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim_ows(line.substr(colon + 1))));
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

bool has_control_break(std::string_view text) {
    // The length 3 puts the NUL byte into the set; a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What one hop of a request sends; a redirect may change the method and drop
// the body or the credentials.
struct Hop {
    std::string method;
    std::string url;
    // A view of the caller's body, which must outlive send.
    std::optional<std::string_view> body;
    std::optional<std::string> content_type;
    bool send_credentials = true;
};

} // namespace

std::string status_text(int code) {
    // Linear search: an unlisted code such as 299 gives "299 <unknown status code>".
    for (const auto& entry : reason_phrases)
        if (entry.code == code)
            return fmt::format("{} {}", code, entry.phrase);
    return fmt::format("{} <unknown status code>", code);
}

Request json_request(std::string method, std::string url, std::string_view text) {
    Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    // The view refers to the caller's text, which must stay alive until the request is sent.
    request.body = text;
    request.content_type = "application/json";
    return request;
}

Request form_request(std::string url, std::string_view encoded_form) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = encoded_form;
    request.content_type = "application/x-www-form-urlencoded";
    return request;
}

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            // Letters, digits, *, -, . and _ pass through. A space becomes +, and every other byte
            // becomes %XX in upper-case hex, including each byte of a UTF-8 sequence: "é" gives
            // "%C3%A9".
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else
                out += fmt::format("%{:02X}", c);
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

std::optional<std::string> Response::header(std::string_view name) const {
    const std::string* value = find_header(headers, name);
    // A copy, so the result outlives the response.
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

struct Client::State {
    ClientOptions options;
    // Cookies live in a share so that every request of this client sees them,
    // whichever thread sends it.
    ShareHandle share;
    // Indexed by curl_lock_data, so each kind of shared data has its own mutex. The access kind is
    // ignored: readers and writers alike lock exclusively.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
        static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
        static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(ClientOptions options) {
    if (auto ready = init_curl(); !ready)
        return fail(ready.error());
    auto state = std::make_unique<State>();
    state->options = options;
    if (options.cookie_store) {
        state->share.reset(curl_share_init());
        if (!state->share)
            return fail(curl_share_strerror(CURLSHE_NOMEM));
        CURLSH* share = state->share.get();
        CURLSHcode code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock);
        if (code == CURLSHE_OK)
            code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
        if (code == CURLSHE_OK)
            code = curl_share_setopt(share, CURLSHOPT_USERDATA, state.get());
        if (code == CURLSHE_OK)
            code = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        if (code != CURLSHE_OK)
            return fail(curl_share_strerror(code));
    }
    return Client(std::move(state));
}

Result<Response> Client::send(const Request& request) const {
    // A name or value holding CR, LF or NUL, or a name with a colon, would split or corrupt header
    // lines, so the request is refused before any connection is made.
    for (const auto& [name, value] : request.headers)
        if (name.empty() || has_control_break(name) || has_control_break(value) ||
            name.find(':') != std::string::npos)
            return fail(fmt::format("Invalid HTTP header field: {}", name));
    if (request.content_type && has_control_break(*request.content_type))
        return fail("Invalid HTTP header field: Content-Type");
    if (request.bearer && has_control_break(*request.bearer))
        return fail("Invalid HTTP header field: Authorization");

    EasyHandle easy(curl_easy_init());
    if (!easy)
        return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* handle = easy.get();

    // One deadline covers every hop, so redirects eat into the same timeout.
    const auto deadline = std::chrono::steady_clock::now() + state_->options.timeout;
    // Taken once from the first URL; every redirect target is compared with it.
    const std::optional<std::string> first_origin = origin_of(request.url);

    Hop hop{request.method, request.url, request.body, request.content_type, true};
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    for (int redirects = 0;; ++redirects) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked before each hop, because curl takes a timeout of 0 to mean no limit at all.
        if (remaining.count() <= 0)
            return fail(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

        if (redirects > 0) {
            // reset keeps the handle's live connection for the next hop, but
            // drops the list of cookie files without freeing it.
            if (state_->share)
                curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);
            curl_easy_reset(handle);
        }
        // Fresh headers and a fresh decoder for each hop, so a redirect's headers or body never
        // mix with the final reply.
        Transfer transfer;
        error_buffer[0] = '\0';

        curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // Restricts the first URL and every Location that is followed.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // The loop follows redirects itself, to apply its own method and credential rules.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        // A compressed reply the server sends unasked is still inflated (and
        // counted inflated), but no Accept-Encoding goes out: see below.
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        // No file is read: "" only turns the cookie engine on, over the share.
        if (state_->share) {
            curl_easy_setopt(handle, CURLOPT_SHARE, state_->share.get());
            curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
        }

        if (hop.method == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else if (hop.method == "HEAD") {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else {
            // Every other method carries a body, empty if none was given, so
            // that a Content-Length always goes out. The bytes are the caller's.
            std::string_view body = hop.body.value_or(std::string_view{});
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            // An empty view may have a null data pointer, and a null POSTFIELDS would make curl
            // read the body through its read callback instead.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
            // PUT, PATCH, DELETE and any other method keep the POST body set-up but send their own
            // method name.
            if (hop.method != "POST")
                curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }

        // Basic credentials are sent only while every hop so far has stayed on the first origin.
        if (hop.send_credentials && request.basic) {
            curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(handle, CURLOPT_USERNAME, request.basic->user.c_str());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, request.basic->password.c_str());
        }

        Slist list;
        auto append = [&](const std::string& line) -> bool {
            curl_slist* head = curl_slist_append(list.get(), line.c_str());
            if (head == nullptr)
                return false;
            // curl_slist_append returns the head of the list. The unique_ptr takes it on the first
            // append, and if a later append fails, the list built so far is still freed.
            if (!list)
                list.reset(head);
            return true;
        };
        bool listed = true;
        bool has_content_type = false;
        for (const auto& entry : request.headers)
            has_content_type =
                has_content_type || equals_ignoring_case(entry.first, "content-type");
        // The hop's own content_type comes first, then a Content-Type given among the headers.
        // With neither, an empty "Content-Type:" removes curl's default.
        if (hop.content_type)
            listed = listed && append("Content-Type: " + *hop.content_type);
        else if (!has_content_type)
            // Without this curl labels every body as a form.
            listed = listed && append("Content-Type:");
        if (hop.send_credentials && request.bearer)
            listed = listed && append("Authorization: Bearer " + *request.bearer);
        for (const auto& [name, value] : request.headers) {
            // Once a redirect has turned the request into a GET the body is gone, and a caller's
            // Content-Type header is dropped with it.
            if (!hop.body && equals_ignoring_case(name, "content-type"))
                continue;
            // "Name;" is how curl sends a header whose value is empty.
            listed = listed && append(value.empty() ? name + ";" : name + ": " + value);
        }
        // The body goes out at once, not after a 100-continue wait; and the
        // requests carry no header of ours beyond those asked for.
        listed = listed && append("Expect:") && append("Accept-Encoding:");
        if (!listed)
            return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        // The list must outlive perform; it is freed at the end of this iteration.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

        CURLcode code = curl_easy_perform(handle);
        // Checked first, because the write error curl reports for a refused body really means the
        // size limit was passed.
        if (transfer.over_limit())
            return fail(reply_too_large);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

        auto error_text = [&] {
            return error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                           : std::string(curl_easy_strerror(code));
        };
        // A failure after a complete header block still yields a Response carrying body_error.
        // Only a failure before a full answer is an error.
        if (code != CURLE_OK && (status == 0 || !transfer.headers_complete))
            return fail(error_text());

        char* effective = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
        std::string final_url = effective ? effective : hop.url;

        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        char* location = nullptr;
        if (code == CURLE_OK && redirect &&
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr) {
            // redirects counts the hops already followed on earlier iterations.
            if (redirects >= max_redirects)
                return fail(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
            // As browsers do: 303 turns everything but GET and HEAD into GET;
            // 301 and 302 turn a POST into a GET; 307 and 308 keep the request.
            const bool to_get = (status == 303 && hop.method != "GET" && hop.method != "HEAD") ||
                                ((status == 301 || status == 302) && hop.method == "POST");
            if (to_get) {
                hop.method = "GET";
                hop.body.reset();
                hop.content_type.reset();
            }
            // curl gives the Location already resolved against the hop's URL, so a relative
            // Location works.
            hop.url = location;
            // Once dropped, credentials stay dropped, even if a later hop returns to the first
            // origin.
            hop.send_credentials =
                hop.send_credentials && first_origin && origin_of(hop.url) == first_origin;
            continue;
        }

        Response response;
        response.status = static_cast<int>(status);
        response.final_url = std::move(final_url);
        // Only the headers of the final answer, since interim and redirect answers were cleared.
        response.headers = std::move(transfer.headers);
        if (code != CURLE_OK) {
            response.body_error = error_text();
        } else if (transfer.body) {
            // finish flushes bytes held back for an unfinished character or by the converter, and
            // can still push the text past the limit.
            if (!transfer.body->finish())
                return fail(reply_too_large);
            // A reply with no body bytes, such as a HEAD or a 204, leaves body unset.
            response.body = transfer.body->take();
        }
        return response;
    }
}

} // namespace lumidrop::http
