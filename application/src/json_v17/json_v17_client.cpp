/*
 * Implements the backend for the version 1.7 JSON interface. from_settings builds the HTTP client
 * and derives the base URL, the SFTP host and the trimmed settings. json_call sends one
 * Basic-authenticated request under "service.php" and parses the reply as JSON whatever the
 * status; json_call_ok also fails when "ok" is false. upload runs in a fixed order: look the idno
 * up and refuse an existing object, deposit the bytes by SFTP, create the object naming the
 * deposited file, then remove that file. The anonymous-namespace helpers read optional members
 * without throwing.
 */
#include "json_v17/json_v17_client.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/base_url.hpp"
#include "base/json_text.hpp"
#include "base/percent_encode.hpp"
#include "base/text.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "json_v17/server_error_text.hpp"
#include "sftp/sftp_deposit.hpp"

namespace lumidrop::json_v17 {

namespace {

constexpr std::size_t max_depth = 127;
// Cap on how many characters of a non-JSON body are quoted in the log line.
constexpr std::size_t quoted_body_characters = 300;

// The deleters let unique_ptr release curl's URL handle and the texts curl allocates, so every
// return path frees them.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// True only for an object whose member holds the boolean false. A missing member, the string
// "false" or 0 all give false, so callers treat a reply without "ok" as success.
bool is_false(const nlohmann::json& value, const char* key) {
    if (!value.is_object())
        return false;
    auto member = value.find(key);
    return member != value.end() && member->is_boolean() && !member->get<bool>();
}

// A whole number in the signed 64-bit range as written.
std::optional<std::int64_t> integer_identifier(const nlohmann::json* value) {
    // A null pointer stands for an absent member.
    if (value == nullptr)
        return std::nullopt;
    // Unsigned values above the int64 maximum, such as 9223372036854775808, are refused rather
    // than wrapped into negatives.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Floats such as 12.0 and strings such as "12" fall through to nullopt.
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

// Returns a pointer into `value`, valid only while `value` lives; a non-object or a missing key
// gives nullptr.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// contains() is checked first, so at() is reached only for a path that exists.
const nlohmann::json* at_pointer(const nlohmann::json& value, const char* pointer) {
    nlohmann::json::json_pointer where(pointer);
    return value.contains(where) ? &value.at(where) : nullptr;
}

// The lookup's refusals that only mean "no such object". Lowering ASCII is
// enough: no other letter lowers into these words.
bool means_absent(std::string_view server_text) {
    // Matching is by substring on the lowered text, so "Object does not exist" or "Invalid ID"
    // both count as absent.
    std::string lower(server_text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find("does not exist") != std::string::npos ||
           lower.find("idno") != std::string::npos || lower.find("invalid id") != std::string::npos;
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

const std::string* text_member(const nlohmann::json& value, const char* key) {
    auto found = member(value, key);
    // An empty string counts as absent, so callers fall back as they would for a missing member.
    if (found == nullptr || !found->is_string() || found->get_ref<const std::string&>().empty())
        return nullptr;
    return &found->get_ref<const std::string&>();
}

} // namespace

Result<std::string> host_of_address(std::string_view url) {
    // One message serves every failure below.
    const std::string invalid = "URL de l'instance invalide : hôte SFTP introuvable.";
    // As a browser reads an address: blanks and controls around it dropped,
    // tabs and line ends inside it ignored.
    std::string cleaned;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    // The cast keeps bytes of 0x80 and above (UTF-8 letters) from counting as controls, and space
    // (0x20) is included.
    auto control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!cleaned.empty() && control_or_space(cleaned.back()))
        cleaned.pop_back();
    auto first = std::find_if_not(cleaned.begin(), cleaned.end(), control_or_space);
    cleaned.erase(cleaned.begin(), first);

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // CURLU_NON_SUPPORT_SCHEME lets addresses whose scheme curl cannot fetch still be parsed for
    // their host.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, cleaned.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail(invalid);
    auto part = [&](CURLUPart which, unsigned flags) {
        char* raw = nullptr;
        auto code = curl_url_get(parsed.get(), which, &raw, flags);
        // curl can hand back a text along with a failure (a name that the
        // IDN conversion refused): it is ours to free either way.
        std::unique_ptr<char, CurlTextDeleter> owned(raw);
        // On failure the text is freed here and null returned, so callers only test for null.
        if (code != CURLUE_OK)
            owned.reset();
        return owned;
    };
    // International names in their ASCII form, as a browser writes them,
    // where this curl can convert them; as typed otherwise.
    auto host = part(CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host)
        host = part(CURLUPART_HOST, 0);
    if (!host)
        return fail(invalid);
    std::string text = host.get();
    // A parse that yields an empty host is refused like one with no host.
    if (text.empty())
        return fail(invalid);
    if (auto scheme = part(CURLUPART_SCHEME, 0)) {
        // Hosts of web addresses are case-blind; a browser shows them lowered.
        static constexpr std::string_view web_schemes[] = {"http", "https", "ws", "wss", "ftp"};
        if (std::ranges::find(web_schemes, std::string_view(scheme.get())) != std::end(web_schemes))
            for (char& c : text)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string deposit_name(std::chrono::system_clock::time_point now, std::string_view file_name) {
    // A clock at 1700000000 seconds and the file "a.jpg" give "1700000000_" followed by the
    // sanitised name; negative counts are clamped to 0.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return fmt::format("{}_{}", seconds < 0 ? 0 : seconds, sanitize_file_name(file_name));
}

Result<std::unique_ptr<JsonV17Client>> JsonV17Client::from_settings(const Settings& settings) {
    // A 300-second timeout per request and no cookie store.
    auto client = http::Client::create(http::ClientOptions{std::chrono::seconds(300), false});
    if (!client)
        return fail(fmt::format("Initialisation HTTP impossible : {}", client.error()));
    // The host is checked before the client is assembled, so an address without a host yields no
    // client at all.
    auto host = host_of_address(settings.url);
    if (!host)
        return std::unexpected(host.error());

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<JsonV17Client> made(new JsonV17Client(std::move(*client)));
    made->base_url_ = normalize_base_url(settings.url);
    made->sftp_host_ = std::move(*host);
    made->login_ = settings.login;
    made->password_ = settings.password;
    made->object_type_ = trim_white_space(settings.object_type);
    made->representation_type_ = trim_white_space(settings.representation_type);
    // The trailing slashes go so that upload's "{import_path}/{name}" has exactly one slash
    // between the two.
    made->import_path_ = without_trailing_slashes(trim_white_space(settings.import_path));
    return made;
}

Result<std::pair<int, nlohmann::json>> JsonV17Client::json_call(std::string_view method,
                                                                std::string_view path,
                                                                const nlohmann::json* body) const {
    http::Request request;
    request.method = std::string(method);
    request.url = fmt::format("{}/service.php/{}", base_url_, path);
    request.basic = http::BasicAuth{login_, password_};
    // Declared outside the branch: request.body only views this text, which must outlive send().
    std::string body_text;
    if (body != nullptr) {
        body_text = compact_json(*body);
        request.body = body_text;
        request.content_type = "application/json";
    }
    auto response = http_client_.send(request);
    // Only a send with no answer fails here; HTTP error statuses go on to parsing.
    if (!response) {
        log_line(fmt::format("JSON v1 {} : connexion impossible : {}", path, response.error()));
        return fail(fmt::format("Connexion impossible à {} : {}", base_url_, response.error()));
    }
    auto status = http::status_text(response->status);
    auto value = parse_json_text(response->body);
    // A reply that is not JSON (an HTML error page, say) is logged truncated and reported as a
    // likely wrong address.
    if (!value) {
        log_line(fmt::format("JSON v1 {} : HTTP {}, réponse non-JSON : {}", path, status,
                             first_characters(response->body, quoted_body_characters)));
        return fail(fmt::format(
            "Réponse invalide du serveur (HTTP {}) : vérifiez l'adresse de l'instance.", status));
    }
    log_line(fmt::format("JSON v1 {} : HTTP {}", path, status));
    return std::pair{response->status, std::move(*value)};
}

Result<nlohmann::json> JsonV17Client::json_call_ok(std::string_view method, std::string_view path,
                                                   const nlohmann::json* body) const {
    auto reply = json_call(method, path, body);
    if (!reply)
        return std::unexpected(reply.error());
    // Only an explicit "ok": false fails; server_error_text builds the message from the reply.
    if (is_false(reply->second, "ok"))
        return fail(server_error_text(reply->second));
    return std::move(reply->second);
}

Result<std::string> JsonV17Client::test_connection() {
    auto reply = json_call("GET", "auth/login");
    if (!reply)
        return std::unexpected(reply.error());
    auto ok = member(reply->second, "ok");
    // Stricter than json_call_ok: "ok" must be present and true, and success returns the login as
    // the identity.
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>())
        return login_;
    return fail("Authentification refusée : vérifiez le login et le mot de passe.");
}

Result<std::vector<TypeItem>> JsonV17Client::list_types(std::string_view table) {
    std::vector<TypeItem> types;
    auto reply = json_call_ok("GET", fmt::format("model/{}", table));
    // Failures are logged and give an empty list, never an error.
    if (!reply) {
        log_line(fmt::format("list_types {} (v1.7) : {}", table, reply.error()));
        return types;
    }
    if (!reply->is_object())
        return types;
    // The object map walks its keys in byte order, whatever the reply's order.
    for (const auto& [key, value] : reply->items()) {
        // Skips the "ok" flag and any member without "type_info".
        if (key == "ok" || !value.is_object() || !value.contains("type_info"))
            continue;
        const auto& info = value["type_info"];
        const std::string* idno = text_member(info, "idno");
        // Key "23" with type_info {"idno": "photo"} gives code "photo"; with no display_label the
        // label is the code too.
        std::string code = idno ? *idno : key;
        if (code.empty())
            continue;
        const std::string* label = text_member(info, "display_label");
        types.push_back(TypeItem{code, label ? *label : code});
    }
    return types;
}

Result<UploadResult> JsonV17Client::upload(std::string_view idno, std::string_view file_name,
                                           std::span<const std::byte> bytes) {
    // 1. This interface cannot add media to an existing object.
    auto lookup =
        json_call("GET", fmt::format("item/tq_objects/id/{}", percent_encode_segment(idno)));
    if (!lookup)
        return std::unexpected(lookup.error());
    const auto& found = lookup->second;
    // Anything but an explicit "ok": false counts as found; a found reply without a readable id
    // continues to creation.
    if (!is_false(found, "ok")) {
        auto id = integer_identifier(member(found, "object_id"));
        if (!id)
            id = integer_identifier(at_pointer(found, "/intrinsic_fields/object_id"));
        if (id)
            return fail(
                fmt::format("L'objet « {} » (#{}) existe déjà : l'ajout de média à un objet "
                            "existant n'est pas supporté par l'API Tessarion v1.7.",
                            idno, *id));
    } else {
        auto server_text = server_error_text(found);
        // A refusal that does not read as "no such object" stops the upload before anything is
        // deposited.
        if (!means_absent(server_text))
            return fail(fmt::format("Recherche de l'objet « {} » échouée : {}", idno, server_text));
    }

    // 2 and 3. The deposit, under a name stamped once.
    auto name = deposit_name(std::chrono::system_clock::now(), file_name);
    // Port 22, a 20-second timeout and the same credentials as the HTTP requests.
    const sftp::SftpParams params{std::chrono::seconds(20), sftp_host_, login_, password_, 22};
    auto absolute = sftp::sftp_deposit(params, name, bytes);
    if (!absolute)
        return std::unexpected(absolute.error());

    // 4 and 5. The creating request names the file as the server sees it.
    std::string media = import_path_.empty() ? *absolute : fmt::format("{}/{}", import_path_, name);
    nlohmann::json intrinsic = {{"idno", idno}};
    // type_id is sent only when an object type is configured.
    if (!object_type_.empty())
        intrinsic["type_id"] = object_type_;
    nlohmann::json body = {
        {"intrinsic_fields", intrinsic},
        {"preferred_labels", nlohmann::json::array({{{"name", idno}}})},
        {"related", {{"tq_objects", nlohmann::json::array()}}},
        {"representations",
         nlohmann::json::array(
             {{{"media", media},
               {"primary", true},
               {"type", representation_type_.empty() ? "front" : representation_type_}}})},
    };
    // Every branch below assigns outcome before it is read.
    Result<std::int64_t> outcome = fail(std::string{});
    auto created = json_call_ok("PUT", "item/tq_objects", &body);
    if (!created)
        outcome =
            fail(fmt::format("Création de l'objet « {} » échouée : {}", idno, created.error()));
    else if (auto id = integer_identifier(member(*created, "object_id")))
        outcome = *id;
    else
        outcome =
            fail(fmt::format("Création de l'objet « {} » : aucun identifiant retourné.", idno));

    // 6. The deposited file goes whatever the creation gave.
    if (auto removed = sftp::sftp_remove(params, *absolute); !removed)
        log_line(fmt::format("Nettoyage SFTP de {} : {}", *absolute, removed.error()));

    if (!outcome)
        return std::unexpected(outcome.error());
    UploadResult result;
    result.idno = std::string(idno);
    result.object_id = *outcome;
    result.object_created = true;
    // The creation reply is read only for object_id, so no representation id is filled in.
    result.representation_id = 0;
    // For object 42 this gives
    // "{base_url}/index.php/editor/objects/ObjectEditor/Edit/object_id/42".
    result.editor_url = fmt::format("{}/index.php/editor/objects/ObjectEditor/Edit/object_id/{}",
                                    base_url_, *outcome);
    result.version = ApiVersion::JsonV17;
    return result;
}

} // namespace lumidrop::json_v17
