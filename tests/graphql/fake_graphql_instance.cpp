/*
 * A fake Tessarion server for tests: routes on a FakeTessarion map each method and path under
 * root_ to a member handler. GraphQL handlers check the Bearer token and match the request's
 * single query document against a fixed regex or string, then read or append shared state. Web
 * handlers run a login form and a media uploader guarded by cookie, XHR header and session key.
 * Tests seed state through the setters and read results through copying getters, all under mutex_
 * because handlers run on connection threads. forward_tus_to switches tus creation and PATCH to a
 * real upstream server.
 */
#include "graphql/fake_graphql_instance.hpp"

#include <regex>
#include <stdexcept>

#include "support/base64_decode.hpp"

namespace lumidrop::testing {

namespace {

using nlohmann::json;

// login_page hands out the anonymous value, do_login requires it, and only then is session_cookie
// set; refuse_web checks for the session value under this name.
constexpr const char* cookie_name = "TESSID";
constexpr const char* anonymous_cookie = "anonymous-1";
// Appended to root_; tus_patch strips root_ + tus_path + "/" from the request path to get the
// upload id.
constexpr const char* tus_path = "/index.php/batch/MediaUploader/tus";

// A GraphQL string literal's content, escapes included.
const std::string literal = R"re("((?:[^"\\]|\\.)*)")re";

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Status is 200 unless given; only the token checks pass 401.
Reply graphql_error(const std::string& message, int status = 200) {
    return Reply::json(json{{"errors", json::array({{{"message", message}}})}}.dump(), status);
}

Reply graphql_data(json data) {
    return Reply::json(json{{"data", std::move(data)}}.dump());
}

// Parses without exceptions, so invalid JSON yields a discarded value that fails is_object. A body
// with any member besides "query" (for instance "variables") gives nullopt, and callers then
// answer a syntax error.
std::optional<std::string> document_of(const RecordedRequest& request) {
    auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.size() != 1 || !body.contains("query") ||
        !body["query"].is_string())
        return std::nullopt;
    return body["query"].get<std::string>();
}

// The token sits in the double-quoted value form that extract_csrf_token accepts; both login_page
// and refuse_web serve this page.
std::string login_form_page() {
    return std::string(R"(<!DOCTYPE html><html><head><title>Connexion</title></head><body>)"
                       R"(<form action="/index.php/system/Auth/DoLogin" method="post">)"
                       R"(<input type="hidden" name="_formName" value="login">)"
                       R"(<input type="text" name="username" value="">)"
                       R"(<input type="password" name="password" value="">)"
                       R"(<input type="hidden" name="csrfToken" value=")") +
           FakeGraphqlInstance::csrf_token + R"("></form></body></html>)";
}

bool has_cookie(const RecordedRequest& request, const std::string& value) {
    auto cookies = request.header("Cookie");
    // Plain substring search for NAME=value in the Cookie header; a request without the header
    // gives false.
    return cookies && cookies->find(std::string(cookie_name) + "=" + value) != std::string::npos;
}

// "key base64,key base64", as tus writes it.
std::map<std::string, std::string> parse_metadata(const std::string& header) {
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    // Uses <= so an empty header still yields one item, an empty key with an empty value. For a
    // last item, comma is npos and substr clamps to the end of the header.
    while (start <= header.size()) {
        auto comma = header.find(',', start);
        std::string item = header.substr(start, comma - start);
        auto blank = item.find(' ');
        // The key is the text before the first blank; an item with no blank decodes an empty
        // value. A value that fails base64 decoding throws.
        auto value = base64_decode(blank == std::string::npos ? "" : item.substr(blank + 1));
        if (!value)
            throw std::runtime_error("bad Upload-Metadata");
        // A repeated key keeps the later value.
        pairs[item.substr(0, blank)] = *value;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return pairs;
}

} // namespace

FakeGraphqlInstance::FakeGraphqlInstance(std::string root) : root_(std::move(root)) {
    // Routes go in at construction, so the instance answers as soon as it exists.
    install_routes();
}

void FakeGraphqlInstance::install_routes() {
    // Binds this and a member pointer into each handler. Calling install_routes again registers
    // the same paths anew, which is how overrides made through server().on are undone.
    auto route = [this](const char* method, std::string path,
                        Reply (FakeGraphqlInstance::*member)(const RecordedRequest&)) {
        server_.on(method, root_ + path, [this, member](const RecordedRequest& request) {
            return (this->*member)(request);
        });
    };
    route("POST", "/service.php/Auth", &FakeGraphqlInstance::auth);
    route("POST", "/service.php/Schema", &FakeGraphqlInstance::schema);
    route("POST", "/service.php/Search", &FakeGraphqlInstance::search);
    route("POST", "/service.php/Edit", &FakeGraphqlInstance::edit);
    route("GET", "/index.php/system/auth/login", &FakeGraphqlInstance::login_page);
    route("POST", "/index.php/system/Auth/DoLogin", &FakeGraphqlInstance::do_login);
    // Target of the successful do_login redirect; it needs no cookie.
    server_.on("GET", root_ + "/index.php/Dashboard", [](const RecordedRequest&) {
        return Reply::html("<!DOCTYPE html><html><body>Tableau de bord</body></html>");
    });
    route("POST", "/index.php/batch/MediaUploader/session", &FakeGraphqlInstance::upload_session);
    route("POST", tus_path, &FakeGraphqlInstance::tus_create);
    // A prefix route, since each PATCH path ends in an upload id.
    server_.on_prefix("PATCH", root_ + tus_path + "/",
                      [this](const RecordedRequest& request) { return tus_patch(request); });
    route("POST", "/index.php/batch/MediaUploader/complete", &FakeGraphqlInstance::complete);
    route("POST", "/index.php/batch/MediaUploader/recent", &FakeGraphqlInstance::recent);
}

// Only url, login and password are set; url carries root_, so a client built from it reaches the
// routes above. The other fields stay as Settings default-constructs them.
Settings FakeGraphqlInstance::settings() const {
    Settings settings;
    settings.url = base_url() + root_;
    settings.login = login;
    settings.password = password;
    return settings;
}

void FakeGraphqlInstance::set_user(json fname, json lname) {
    std::lock_guard lock(mutex_);
    fname_ = std::move(fname);
    lname_ = std::move(lname);
}

void FakeGraphqlInstance::set_types(const std::string& table, json types) {
    std::lock_guard lock(mutex_);
    types_[table] = std::move(types);
}

void FakeGraphqlInstance::set_list_items(json result) {
    std::lock_guard lock(mutex_);
    list_items_ = std::move(result);
}

// Entries here are found by search before the objects made by edit; repeating an idno makes the
// search count exceed 1.
void FakeGraphqlInstance::add_object(const std::string& idno, json id) {
    std::lock_guard lock(mutex_);
    found_.emplace_back(idno, std::move(id));
}

void FakeGraphqlInstance::forward_tus_to(std::uint16_t port) {
    // The client is created before the lock is taken; a failure throws with the client's error
    // text and leaves forwarding off.
    auto client = http::Client::create({.timeout = std::chrono::seconds(30)});
    if (!client)
        throw std::runtime_error(client.error());
    std::lock_guard lock(mutex_);
    // Once set, tus_create and tus_patch forward instead of answering themselves.
    tus_upstream_ = port;
    forwarder_.emplace(std::move(*client));
}

void FakeGraphqlInstance::before_answer(Step step, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    // One hook per step; a later call replaces the earlier one.
    before_answer_[step] = std::move(hook);
}

// Outside the lock: a held answer must not hold up the other connections.
void FakeGraphqlInstance::run_before_answer(Step step) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (auto found = before_answer_.find(step); found != before_answer_.end())
            hook = found->second;
    }
    // Without a registered hook the function stays empty and the request goes on at once.
    if (hook)
        hook();
}

std::vector<FakeObject> FakeGraphqlInstance::objects() const {
    // The getters return copies taken under the lock, so a test can inspect them while handlers
    // keep running.
    std::lock_guard lock(mutex_);
    return objects_;
}

std::vector<FakeRepresentation> FakeGraphqlInstance::representations() const {
    std::lock_guard lock(mutex_);
    return representations_;
}

std::vector<FakeTusUpload> FakeGraphqlInstance::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::vector<std::string> FakeGraphqlInstance::completed_keys() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

std::vector<std::string> FakeGraphqlInstance::documents(const std::string& service) const {
    std::vector<std::string> out;
    // Requests whose body is not a single-query JSON object are skipped rather than returned.
    for (const auto& request : server_.requests_to("POST", "/service.php/" + service))
        if (auto document = document_of(request))
            out.push_back(*document);
    return out;
}

// --- GraphQL services ---------------------------------------------------------

Reply FakeGraphqlInstance::auth(const RecordedRequest& request) {
    // The detection probe is recognised before the document is parsed, and its hook may hold the
    // answer.
    if (FakeTessarion::is_graphql_probe(request)) {
        run_before_answer(Step::probe);
        return graphql_data({{"__typename", "Query"}});
    }
    auto document = document_of(request);
    // Built once on first use. Each literal captures the text between quotes, escapes included:
    // match[1] is the username and match[2] the password.
    static const std::regex login_document(
        R"(query \{ login\(username: )" + literal + R"(, password: )" + literal +
        R"(\) \{ jwt, refresh, user \{ id, fname, lname, email \} \} \})");
    std::smatch match;
    if (!document || !std::regex_match(*document, match, login_document))
        return graphql_error("Syntax Error: unexpected login document");
    // A login that carries an Authorization header is refused.
    if (request.header("Authorization"))
        return graphql_error("the login takes no token");
    // Compares the unescaped texts, so a client must escape quotes and backslashes in credentials
    // for them to match.
    if (unescape(match[1]) != login || unescape(match[2]) != password)
        return graphql_error("Identifiant ou mot de passe invalide");

    std::lock_guard lock(mutex_);
    // The id and email are fixed; fname and lname come from set_user and are left out when null.
    json user = {{"id", 7}, {"email", "marie@example.org"}};
    if (!fname_.is_null())
        user["fname"] = fname_;
    if (!lname_.is_null())
        user["lname"] = lname_;
    return graphql_data({{"login", {{"jwt", jwt}, {"refresh", "refresh-1"}, {"user", user}}}});
}

Reply FakeGraphqlInstance::schema(const RecordedRequest& request) {
    // A missing header is an empty optional, which differs from the string, so it gets 401 like a
    // wrong token.
    if (request.header("Authorization") != std::string("Bearer ") + jwt)
        return graphql_error("Invalid token", 401);
    static const std::regex types_document(R"(query \{ types\(table: )" + literal +
                                           R"(\) \{ types \{ code, name \} \} \})");
    auto document = document_of(request);
    std::smatch match;
    if (!document || !std::regex_match(*document, match, types_document))
        return graphql_error("Syntax Error: unexpected types document");
    std::lock_guard lock(mutex_);
    auto types = types_.find(unescape(match[1]));
    // An unknown table answers an empty array rather than an error.
    return graphql_data(
        {{"types", {{"types", types == types_.end() ? json::array() : types->second}}}});
}

Reply FakeGraphqlInstance::search(const RecordedRequest& request) {
    if (request.header("Authorization") != std::string("Bearer ") + jwt)
        return graphql_error("Invalid token", 401);
    // Matched by exact string equality, so any change in spacing or order in the client's document
    // falls through to the regex and then to a syntax error.
    static const std::string list_items_document =
        R"(query { find(table: "tq_list_items", criteria: [{ name: "idno", operator: LIKE, value: "*" }], )"
        R"(bundles: ["tq_lists.list_code", "tq_list_items.preferred_labels.name_singular"], limit: 10000) )"
        R"({ count, result { idno, bundles { name, values { value } } } } })";
    static const std::regex object_document(
        R"(query \{ find\(table: "tq_objects", criteria: \[\{ name: "tq_objects.idno", operator: EQ, value: )" +
        literal + R"( \}\]\) \{ count, result \{ id \} \} \})");
    auto document = document_of(request);
    // The lock is taken before either branch reads list_items_, found_ or objects_.
    std::lock_guard lock(mutex_);
    if (document == list_items_document)
        return graphql_data({{"find", {{"count", list_items_.size()}, {"result", list_items_}}}});
    std::smatch match;
    if (!document || !std::regex_match(*document, match, object_document))
        return graphql_error("Syntax Error: unexpected find document");
    // Ids from found_ come first, then objects made by edit, each in insertion order; no match
    // answers count 0 with an empty result.
    const std::string idno = unescape(match[1]);
    json result = json::array();
    for (const auto& [found_idno, id] : found_)
        if (found_idno == idno)
            result.push_back({{"id", id}});
    for (const auto& object : objects_)
        if (object.idno == idno)
            result.push_back({{"id", object.id}});
    return graphql_data({{"find", {{"count", result.size()}, {"result", result}}}});
}

Reply FakeGraphqlInstance::edit(const RecordedRequest& request) {
    if (request.header("Authorization") != std::string("Bearer ") + jwt)
        return graphql_error("Invalid token", 401);
    // The type clause is optional; when it is absent match[1] is an empty sub-match and the stored
    // type is empty. match[2] is the idno and match[3] the label.
    static const std::regex object_document(
        R"(mutation \{ add\(table: "tq_objects", (?:type: )" + literal + R"(, )?idno: )" + literal +
        R"(, bundles: \[\{ name: "preferred_labels", value: )" + literal +
        R"( \}\]\) \{ id, idno, errors \{ code, message, bundle \} \} \})");
    static const std::regex representation_document(
        R"(mutation \{ add\(table: "tq_object_representations", (?:type: )" + literal +
        R"(, )?bundles: \[\{ name: "preferred_labels", value: )" + literal +
        R"( \}, \{ name: "media", value: )" + literal +
        R"( \}\], relationships: \[\{ target: "tq_objects", targetId: (-?[0-9]+) \}\]\) )"
        R"(\{ id, idno, errors \{ code, message, bundle \}, warnings \{ code, message, bundle \} \} \})");
    auto document = document_of(request);
    std::smatch match;
    std::lock_guard lock(mutex_);
    if (document && std::regex_match(*document, match, object_document)) {
        // Compares the still-escaped texts; the client must send the idno as the label.
        if (match[2] != match[3])
            return graphql_error("the label differs from the idno");
        // Object ids start at 101 and rise by one per add, under the lock.
        FakeObject object{next_object_id_++, unescape(match[2]), unescape(match[1])};
        objects_.push_back(object);
        return graphql_data(
            {{"add", {{"id", object.id}, {"idno", object.idno}, {"errors", json::array()}}}});
    }
    if (document && std::regex_match(*document, match, representation_document)) {
        // match[1] is the optional type, [2] the label, [3] the media path and [4] the target
        // object id. std::stoll throws std::out_of_range for a digit string beyond 64 bits.
        FakeRepresentation representation{next_representation_id_++, unescape(match[1]),
                                          unescape(match[2]), unescape(match[3]),
                                          std::stoll(match[4])};
        representations_.push_back(representation);
        return graphql_data({{"add",
                              {{"id", representation.id},
                               {"idno", nullptr},
                               {"errors", json::array()},
                               {"warnings", json::array()}}}});
    }
    // Any other mutation, or a body without a single query, ends here.
    return graphql_error("Syntax Error: unexpected add document");
}

// --- web login and media uploader -----------------------------------------------

Reply FakeGraphqlInstance::login_page(const RecordedRequest&) {
    auto reply = Reply::html(login_form_page());
    // The anonymous cookie set here is what do_login requires, so a client must fetch this page
    // before posting the form.
    reply.headers.emplace_back("Set-Cookie",
                               std::string(cookie_name) + "=" + anonymous_cookie + "; path=/");
    return reply;
}

Reply FakeGraphqlInstance::do_login(const RecordedRequest& request) {
    // Compared as an ordered vector, so the fields must come in exactly this order with these
    // values, including an empty redirect.
    const std::vector<std::pair<std::string, std::string>> expected{{"username", login},
                                                                    {"password", password},
                                                                    {"csrfToken", csrf_token},
                                                                    {"_formName", "login"},
                                                                    {"redirect", ""}};
    // Any mismatch answers the login page again instead of an error status, as a failed web login
    // does.
    if (!has_cookie(request, anonymous_cookie) || request.form_fields() != expected ||
        request.header("Content-Type") != "application/x-www-form-urlencoded")
        return login_page(request);
    // The redirect stays under root_, and the session cookie it sets opens the uploader actions.
    auto reply = Reply::redirect(302, root_ + "/index.php/Dashboard");
    reply.headers.emplace_back("Set-Cookie", std::string(cookie_name) + "=" + session_cookie +
                                                 "; path=/; HttpOnly");
    return reply;
}

// The media uploader's actions answer a login page to a visitor without the
// session cookie, as a web application redirecting to its login does.
std::optional<Reply> FakeGraphqlInstance::refuse_web(const RecordedRequest& request,
                                                     bool needs_key) const {
    // Checks run in this order: session cookie (else the login page), XHR header (else 400), then
    // the session key header when needed (else 403).
    if (!has_cookie(request, session_cookie))
        return Reply::html(login_form_page());
    if (request.header("X-Requested-With") != "XMLHttpRequest")
        return Reply::html("<html><body>not an XHR</body></html>", 400);
    if (needs_key && request.header("x-session-key") != session_key)
        return Reply::json(R"({"error":"unknown session key"})", 403);
    return std::nullopt;
}

Reply FakeGraphqlInstance::upload_session(const RecordedRequest& request) {
    if (auto refused = refuse_web(request, false))
        return *refused;
    // Only a request announcing exactly one file ("n=1") with a size parameter gets the key.
    if (request.query_value("n") != "1" || !request.query_value("size"))
        return Reply::json(R"({"error":"bad session request"})", 400);
    return Reply::json(json{{"key", session_key}}.dump());
}

Reply FakeGraphqlInstance::tus_create(const RecordedRequest& request) {
    if (auto refused = refuse_web(request, true))
        return *refused;
    auto length = request.header("Upload-Length");
    auto metadata = request.header("Upload-Metadata");
    // A missing Upload-Length or Upload-Metadata header gives 400 before the metadata is parsed.
    if (request.header("Tus-Resumable") != "1.0.0" || !length || !metadata)
        return Reply::empty(400);
    auto pairs = parse_metadata(*metadata);
    // operator[] inserts an empty value for a missing sessionKey, which then fails the comparison
    // with 403.
    if (pairs["sessionKey"] != session_key)
        return Reply::empty(403);

    std::unique_lock lock(mutex_);
    // Local ids run u1, u2, and so on. std::stoull throws on a non-numeric length; bytes stay
    // empty until a PATCH arrives.
    FakeTusUpload upload{"u" + std::to_string(next_upload_++), std::stoull(*length),
                         pairs["filename"], session_key, ""};
    uploads_.push_back(upload);
    // The record is stored first and the lock released before the network call; forward_create
    // later writes the upstream id at this index, which stays valid because uploads_ is only
    // appended to.
    if (tus_upstream_) {
        const std::size_t index = uploads_.size() - 1;
        lock.unlock();
        return forward_create(request, index);
    }
    auto reply = Reply::empty(201);
    // The Location is under root_ and tus_path, so the following PATCH comes back to this
    // instance.
    reply.headers = {{"Tus-Resumable", "1.0.0"}, {"Location", root_ + tus_path + "/" + upload.id}};
    return reply;
}

Reply FakeGraphqlInstance::tus_patch(const RecordedRequest& request) {
    if (auto refused = refuse_web(request, true))
        return *refused;
    // For root "/sub" and path "/sub/index.php/batch/MediaUploader/tus/u1", the id is "u1".
    const std::string id =
        request.path.substr(root_.size() + std::string_view(tus_path).size() + 1);
    // Only a single PATCH from offset 0 is accepted, so the whole file must come in one request.
    if (request.header("Tus-Resumable") != "1.0.0" || request.header("Upload-Offset") != "0" ||
        request.header("Content-Type") != "application/offset+octet-stream")
        return Reply::empty(400);
    // The hook runs after validation and before the lock is taken, so a held PATCH does not block
    // other connections.
    run_before_answer(Step::patch);
    std::unique_lock lock(mutex_);
    if (tus_upstream_) {
        lock.unlock();
        return forward_patch(request, id);
    }
    for (auto& upload : uploads_) {
        if (upload.id != id)
            continue;
        // The body must be exactly the announced Upload-Length; the answer's offset then equals
        // that length. An unknown id falls through to 404.
        if (request.body.size() != upload.length)
            return Reply::empty(400);
        upload.bytes = request.body;
        auto reply = Reply::empty(204);
        reply.headers = {{"Tus-Resumable", "1.0.0"},
                         {"Upload-Offset", std::to_string(upload.length)}};
        return reply;
    }
    return Reply::empty(404);
}

Reply FakeGraphqlInstance::complete(const RecordedRequest& request) {
    if (auto refused = refuse_web(request, false))
        return *refused;
    auto key = request.query_value("key");
    // A missing key is an empty optional and fails like a wrong one, with 404.
    if (key != session_key)
        return Reply::json(R"({"ok":false})", 404);
    std::lock_guard lock(mutex_);
    completed_.push_back(*key);
    return Reply::json(R"({"ok":true})");
}

Reply FakeGraphqlInstance::recent(const RecordedRequest& request) {
    if (auto refused = refuse_web(request, false))
        return *refused;
    std::lock_guard lock(mutex_);
    // One entry per upload, keyed by the stored name; a later upload with the same name overwrites
    // the earlier entry.
    json files = json::object();
    for (const auto& upload : uploads_) {
        // ".{name}.part" is the temporary name; the stored file keeps {name}.
        std::string name = upload.file_name;
        // For ".photo.jpg.part" (size 15), substr(1, 9) gives "photo.jpg". The size check leaves a
        // name of at least one character.
        if (name.size() > 6 && name.front() == '.' && name.ends_with(".part"))
            name = name.substr(1, name.size() - 6);
        files[name] = {{"filename", stored_prefix + name}, {"size", upload.length}};
    }
    json recent = json::array();
    // A foreign session comes first, so the client must pick its entry by session_key and not by
    // position.
    recent.push_back({{"session_key", "someone-else"}, {"files", json::object()}});
    recent.push_back({{"session_key", session_key}, {"files", files}});
    return Reply::json(json{{"recent", recent}}.dump());
}

// --- the reference tus server behind the tus path -------------------------------

Reply FakeGraphqlInstance::forward_create(const RecordedRequest& request, std::size_t index) {
    http::Request upstream;
    upstream.method = "POST";
    upstream.url = "http://127.0.0.1:" + std::to_string(*tus_upstream_) + "/files";
    // Both headers were checked present in tus_create before it calls here; only the tus headers
    // are passed on, not cookies or the session key.
    upstream.headers = {{"Tus-Resumable", "1.0.0"},
                        {"Upload-Length", *request.header("Upload-Length")},
                        {"Upload-Metadata", *request.header("Upload-Metadata")}};
    auto answer = forwarder_->send(upstream);
    // A transport failure answers 502 with the client's error text.
    if (!answer)
        return Reply::text(answer.error(), "text/plain", 502);
    Reply reply = Reply::empty(answer->status);
    if (auto location = answer->header("Location")) {
        // Our own path in place of the upstream's address: the client must
        // come back through the instance.
        const std::string id = location->substr(location->rfind('/') + 1);
        reply.headers = {{"Tus-Resumable", "1.0.0"}, {"Location", root_ + tus_path + "/" + id}};
        // The lock covers only this write, since the network call ran without it; the local "uN"
        // id is replaced so uploads() shows the upstream id.
        std::lock_guard lock(mutex_);
        uploads_[index].id = id;
    }
    return reply;
}

Reply FakeGraphqlInstance::forward_patch(const RecordedRequest& request, const std::string& id) {
    http::Request upstream;
    upstream.method = "PATCH";
    // The id comes from the request path, which after forward_create is the upstream id.
    upstream.url = "http://127.0.0.1:" + std::to_string(*tus_upstream_) + "/files/" + id;
    upstream.headers = {{"Tus-Resumable", "1.0.0"},
                        {"Upload-Offset", "0"},
                        {"Content-Type", "application/offset+octet-stream"}};
    // The body goes upstream only; the record in uploads_ keeps empty bytes in this mode.
    upstream.body = request.body;
    auto answer = forwarder_->send(upstream);
    if (!answer)
        return Reply::text(answer.error(), "text/plain", 502);
    Reply reply = Reply::empty(answer->status);
    // The upstream status is passed through; its Upload-Offset is copied back when present.
    if (auto offset = answer->header("Upload-Offset"))
        reply.headers = {{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", *offset}};
    return reply;
}

} // namespace lumidrop::testing
