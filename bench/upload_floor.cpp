// The floor of the upload benchmark: the requests of one GraphQL upload, in
// the program's order and with the same bodies and headers, made by the
// simplest libcurl program, in one process. Each request goes out on a
// connection of its own, as the program's do against the fake instance
// (which closes every connection after its answer).
//
//   bench_upload_floor BASE_URL LOGIN PASSWORD FILE IDNO
//
// Prints the same line as bench_upload: the wall time from the first request
// to the last answer and the growth of the resident set to its peak. Values
// are assumed free of characters that need escaping (the benchmark's own are).

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "proc_status.hpp"

namespace {

using nlohmann::json;

// libcurl write and header callback: appends each chunk to the string passed as its user pointer
// and returns the full byte count, because a shorter return makes libcurl abort the transfer.
size_t keep(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// status holds the HTTP code, or -1 when curl_easy_perform itself failed; headers holds every raw
// header line received, separated by CRLF.
struct Answer {
    long status = 0;
    std::string body;
    std::string headers;
};

// One request on a handle of its own, so that nothing of one (a connection,
// an option) carries into the next, as in the program.
Answer request(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers, const std::string* body, CURLSH* cookies) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    CURL* handle = easy.get();
    Answer answer;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // libcurl uses no signals here, and each transfer as a whole is capped at 300 seconds.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &keep);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
    // Only the web-session requests pass the share handle. Its cookie store carries the login
    // cookie from one easy handle to the next, and the empty COOKIEFILE turns the cookie engine on
    // without reading a file. Redirects are followed, so the header text then holds the headers of
    // every hop.
    if (cookies) {
        curl_easy_setopt(handle, CURLOPT_SHARE, cookies);
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    }
    // Any non-GET request sends the body, or an empty one. POSTFIELDS makes the request a POST and
    // CUSTOMREQUEST then renames the verb, so a PATCH still carries its body. libcurl does not
    // copy that body, so it must outlive curl_easy_perform, which it does here.
    if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body ? body->data() : "");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body ? body->size() : 0));
        if (method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* list = nullptr;
    bool typed = false;
    for (const auto& line : headers) {
        list = curl_slist_append(list, line.c_str());
        // Remembers whether the caller set a type, such as the PATCH's
        // application/offset+octet-stream.
        typed = typed || line.starts_with("Content-Type:");
    }
    // As the program: no 100-continue wait, and no form type on a bare POST.
    list = curl_slist_append(list, "Expect:");
    // A bare "Content-Type:" removes the header libcurl would add for POSTFIELDS, so bodiless
    // POSTs such as the session request go out with no type.
    if (!typed)
        list = curl_slist_append(list, "Content-Type:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    // A transport failure (refused connection, timeout) leaves status -1 with whatever partial
    // body arrived; otherwise the code of the last response is read.
    if (curl_easy_perform(handle) != CURLE_OK)
        answer.status = -1;
    else
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    // The list must stay alive through the transfer, so it is freed only after curl_easy_perform
    // returns.
    curl_slist_free_all(list);
    return answer;
}

// Posts {"query": ...} as JSON to base/service.php/<service>, with a bearer token when one is
// given. Parsing does not throw: a body that is no JSON yields a discarded value.
json graphql(const std::string& base, const std::string& service, const std::string& query,
             const std::string& token = "") {
    const std::string body = json{{"query", query}}.dump();
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (!token.empty())
        headers.push_back("Authorization: Bearer " + token);
    auto answer = request("POST", base + "/service.php/" + service, headers, &body, nullptr);
    return json::parse(answer.body, nullptr, false);
}

// Standard base64 with padding. For "M" (77), the loop emits alphabet[77 >> 2] = 'T' and keeps 2
// bits. The tail shifts those bits up to 16 = 'Q', and padding to a multiple of four gives "TQ==".
std::string base64(const std::string& in) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -6;
    for (unsigned char c : in) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out += alphabet[(value >> bits) & 0x3F];
            bits -= 6;
        }
    }
    // Fewer than six bits are left over, so they are shifted into the top of a zero-filled six-bit
    // group.
    if (bits > -6)
        out += alphabet[((value << 8) >> (bits + 8)) & 0x3F];
    while (out.size() % 4)
        out += '=';
    return out;
}

// Percent-encodes the text with libcurl; the returned buffer is copied into the string and then
// freed by curl_free.
std::string url_encoded(const std::string& text) {
    std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size())), curl_free);
    return encoded.get();
}

// Finds a header by case-insensitive name in the raw CRLF-separated text. A line matches only when
// the name is followed directly by a colon, so "Location" skips "Location-X: ..." and the status
// line. The value starts after the spaces following the colon: "Location: /tus/abc" gives
// "/tus/abc", and no match gives an empty string.
std::string header_value(const std::string& headers, const std::string& name) {
    std::size_t at = 0;
    while (at < headers.size()) {
        auto end = headers.find("\r\n", at);
        std::string line = headers.substr(at, end - at);
        if (line.size() > name.size() &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && line[name.size()] == ':')
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
        // The last piece of text has no CRLF after it.
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return {};
}

int upload(const std::string& base, const std::string& login, const std::string& password,
           const std::string& path, const std::string& idno) {
    // Opened at the end so that tellg gives the size; the whole file is then read into one string,
    // which becomes the body of the PATCH.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string file(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0).read(file.data(), static_cast<std::streamsize>(file.size()));
    // The same first request the program's detection probe sends; its answer is not used.
    const std::string probe = R"({"query":"query { __typename }"})";
    request("POST", base + "/service.php/Auth", {"Content-Type: application/json"}, &probe,
            nullptr);

    // Logs in through the GraphQL Auth service; the jwt authorises the Search and Edit calls
    // below.
    auto login_reply =
        graphql(base, "Auth",
                "query { login(username: \"" + login + "\", password: \"" + password +
                    "\") { jwt, refresh, user { id, fname, lname, email } } }");
    const std::string token = login_reply["data"]["login"]["jwt"];
    auto found = graphql(base, "Search",
                         "query { find(table: \"tq_objects\", criteria: [{ name: "
                         "\"tq_objects.idno\", operator: EQ, value: \"" +
                             idno + "\" }]) { count, result { id } } }",
                         token);
    long long object_id = 0;
    // When no object has this idno yet, one is created with its preferred label set to the idno;
    // otherwise the id of the first match is used.
    if (found["data"]["find"]["result"].empty()) {
        auto created = graphql(base, "Edit",
                               "mutation { add(table: \"tq_objects\", idno: \"" + idno +
                                   "\", bundles: [{ name: \"preferred_labels\", value: \"" + idno +
                                   "\" }]) { id, idno, errors { code, message, bundle } } }",
                               token);
        object_id = created["data"]["add"]["id"];
    } else {
        object_id = found["data"]["find"]["result"][0]["id"];
    }

    // From here on the requests run in a web session, and the share handle holds its cookies
    // across the separate easy handles.
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> cookies(curl_share_init(),
                                                                   curl_share_cleanup);
    curl_share_setopt(cookies.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    auto page = request("GET", base + "/index.php/system/auth/login", {}, nullptr, cookies.get());
    // The CSRF token is the value attribute after the first "csrfToken" on the login page. 7 is
    // the length of value=" so the token runs from there to the next double quote.
    const auto mark = page.body.find("value=\"", page.body.find("csrfToken"));
    const std::string csrf = page.body.substr(mark + 7, page.body.find('"', mark + 7) - (mark + 7));
    const std::string form = "username=" + url_encoded(login) +
                             "&password=" + url_encoded(password) +
                             "&csrfToken=" + url_encoded(csrf) + "&_formName=login&redirect=";
    request("POST", base + "/index.php/system/Auth/DoLogin",
            {"Content-Type: application/x-www-form-urlencoded"}, &form, cookies.get());

    const std::string xhr = "X-Requested-With: XMLHttpRequest";
    const std::string length = std::to_string(file.size());
    // Opens an upload session for one file of this size; its JSON answer carries the key that
    // every later upload request sends.
    auto session =
        request("POST", base + "/index.php/batch/MediaUploader/session?n=1&size=" + length, {xhr},
                nullptr, cookies.get());
    const std::string key = json::parse(session.body)["key"];
    // The uploaded name is the current time in seconds, an underscore and the file's base name.
    // With no slash in the path, npos + 1 wraps to 0 and the whole path is kept.
    const std::string name =
        std::to_string(std::time(nullptr)) + "_" + path.substr(path.find_last_of('/') + 1);
    // tus creation: declares the length and passes the metadata as key/value pairs with base64
    // values, the file name given a leading dot and a .part suffix. The address of the created
    // upload comes back in the Location header.
    auto creation = request(
        "POST", base + "/index.php/batch/MediaUploader/tus",
        {xhr, "Tus-Resumable: 1.0.0", "Upload-Length: " + length,
         "Upload-Metadata: filename " + base64("." + name + ".part") + ",sessionKey " + base64(key),
         "x-session-key: " + key},
        nullptr, cookies.get());
    const std::string location = header_value(creation.headers, "Location");
    const std::string origin = base.substr(0, base.find('/', base.find("://") + 3));
    auto patched =
        request("PATCH", origin + location,
                {xhr, "Tus-Resumable: 1.0.0", "Upload-Offset: 0",
                 "Content-Type: application/offset+octet-stream", "x-session-key: " + key},
                &file, cookies.get());
    // The whole file goes up in one PATCH from offset 0, and only a 204 counts as success.
    if (patched.status != 204)
        return 1;
    // Closes the session by its key; the recent-uploads listing then gives the stored name of the
    // file.
    request("POST", base + "/index.php/batch/MediaUploader/complete?key=" + url_encoded(key), {xhr},
            nullptr, cookies.get());
    auto recent = request("POST", base + "/index.php/batch/MediaUploader/recent", {xhr}, nullptr,
                          cookies.get());
    // Named, so that it outlives the loop over one of its members.
    json listing = json::parse(recent.body);
    std::string media;
    // The entry of this session holds the server-side filename under the uploaded name; with no
    // match, media stays empty.
    for (const auto& entry : listing["recent"])
        if (entry["session_key"] == key) {
            media = entry["files"][name]["filename"];
            break;
        }

    // Creates the representation with the uploaded media and links it to the object found or
    // created above.
    auto representation =
        graphql(base, "Edit",
                "mutation { add(table: \"tq_object_representations\", bundles: [{ name: "
                "\"preferred_labels\", value: \"" +
                    idno + "\" }, { name: \"media\", value: \"" + media +
                    "\" }], relationships: [{ target: \"tq_objects\", targetId: " +
                    std::to_string(object_id) +
                    " }]) { id, idno, errors { code, message, bundle }, warnings { code, message, "
                    "bundle } } }",
                token);
    // The upload counts as done only when the mutation returns a numeric id.
    return representation["data"]["add"]["id"].is_number() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: bench_upload_floor BASE_URL LOGIN PASSWORD FILE IDNO\n";
        return 2;
    }
    // Initialised once, before any handle is made.
    curl_global_init(CURL_GLOBAL_ALL);
    // Resident set before the upload and high-water mark after it; their difference is printed as
    // the peak growth.
    const long rss_before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const int failed = upload(argv[1], argv[2], argv[3], argv[4], argv[5]);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long peak = status_kib("VmHWM");
    if (failed) {
        std::cerr << "the upload failed\n";
        return 1;
    }
    std::printf("wall_ms=%.1f peak_growth_kib=%ld\n",
                std::chrono::duration<double, std::milli>(elapsed).count(), peak - rss_before);
    curl_global_cleanup();
    return 0;
}
