/*
 * Puts a file on the server through its browser media uploader rather than through GraphQL, using
 * the tus protocol over a cookie-keeping HTTP session of its own. web_tus_upload runs a fixed
 * sequence. It reads the login page for its CSRF token, posts the web login and opens an uploader
 * session whose key ties together every later step. It then creates the tus upload, sends the
 * whole file in one PATCH, posts completion, and asks for the recent uploads to learn the stored
 * path. The helpers build bare requests, check the Location value, turn a non-JSON session reply
 * into a message, and pull the path out of the recent reply. Each step is logged, and any failure
 * returns a French message.
 */
#include "graphql/web_tus_upload.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/base_url.hpp"
#include "base/json_text.hpp"
#include "base/percent_encode.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "graphql/graphql_call.hpp"
#include "graphql/graphql_client.hpp"
#include "http/http_client.hpp"

namespace lumidrop::graphql {

namespace {

using nlohmann::json;

// Added to every request built by bare_post and to the PATCH.
const http::Header xhr{"X-Requested-With", "XMLHttpRequest"};

std::string upload_name(std::string_view file_name) {
    // Unix seconds, clamped at 0 for a clock set before the epoch. At 1000 seconds, file name
    // "x.jpg" gives "1000_" followed by the sanitized name.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return fmt::format("{}_{}", seconds < 0 ? 0 : seconds, sanitize_file_name(file_name));
}

// Scheme, host and port of the base address: where a path-only Location lives.
std::string_view instance_origin(std::string_view base_url) {
    const auto scheme_end = base_url.find("://");
    if (scheme_end == std::string_view::npos)
        return base_url;
    const auto path_start = base_url.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos)
        return base_url;
    return base_url.substr(0, path_start);
}

bool is_usable_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Only tab and printable ASCII are allowed. A Location with CR, LF, any other control byte
        // or a byte above 0x7E is treated as missing and never used as a URL.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return false;
    }
    return true;
}

http::Request bare_post(std::string url) {
    // The body stays unset, but Client::send still sends an empty body with a Content-Length for a
    // POST.
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {xhr};
    return request;
}

// Which of the three sentences a session reply that is no JSON earns.
std::string session_page_error(std::string_view body) {
    auto holds = [&](std::string_view mark) { return body.find(mark) != std::string_view::npos; };
    // A reply that matches both groups gets this first, more specific sentence, because the HTML
    // test comes after it.
    if (holds("Tessarion error") || holds("erreur fatale") ||
        holds("Media uploader is not enabled"))
        return "Le serveur renvoie une erreur fatale sur l'uploader média : "
               "media_uploader_enabled n'est pas pris en compte par l'instance (vérifiez le "
               "fichier app.conf modifié \u2014 app/conf/local/app.conf \u2014, l'instance "
               "visée et videz le cache app/tmp).";
    if (holds("<html") || holds("<!DOCTYPE"))
        return "Session d'upload refusée : le serveur renvoie une page web au lieu de JSON "
               "(login web rejeté ou uploader média indisponible). Détails dans app.log.";
    return "Session d'upload refusée : vérifiez les identifiants et que l'uploader média est "
           "activé sur le serveur (media_uploader_enabled).";
}

// The stored file's server path from the "recent" reply; only the first
// entry of our session decides.
std::optional<std::string> recent_file_path(std::string_view body, std::string_view session_key,
                                            std::string_view name) {
    // A body that is not a JSON object, or one with no recent array, gives nothing, and the caller
    // falls back.
    auto reply = parse_json_text(body);
    if (!reply || !reply->is_object())
        return std::nullopt;
    auto recent = reply->find("recent");
    if (recent == reply->end() || !recent->is_array())
        return std::nullopt;
    for (const auto& entry : *recent) {
        if (!entry.is_object())
            continue;
        auto key = entry.find("session_key");
        // Entries of other sessions are skipped. The first matching entry ends the search even
        // when it does not hold the file.
        if (key == entry.end() || !key->is_string() ||
            key->get_ref<const std::string&>() != session_key)
            continue;
        auto files = entry.find("files");
        if (files == entry.end() || !files->is_object())
            return std::nullopt;
        // The lookup uses the plain upload name, not the ".{name}.part" form sent in the tus
        // metadata.
        auto file = files->find(std::string(name));
        if (file == files->end() || !file->is_object())
            return std::nullopt;
        auto filename = file->find("filename");
        if (filename == file->end() || !filename->is_string())
            return std::nullopt;
        return filename->get<std::string>();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> extract_csrf_token(std::string_view page) {
    const auto mark = page.find("csrfToken");
    if (mark == std::string_view::npos)
        return std::nullopt;
    // The search starts at the csrfToken mark, so an earlier "value=" on the page is ignored.
    const auto value = page.find("value=", mark);
    if (value == std::string_view::npos)
        return std::nullopt;
    // 6 is the length of "value=".
    const auto quote_at = value + 6;
    // Either quote kind is accepted, and the closing quote must match it. For csrfToken"
    // value='abc' the result is abc. An unquoted value gives nothing.
    if (quote_at >= page.size() || (page[quote_at] != '"' && page[quote_at] != '\''))
        return std::nullopt;
    const auto end = page.find(page[quote_at], quote_at + 1);
    // A value with no closing quote gives nothing rather than the rest of the page.
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(page.substr(quote_at + 1, end - quote_at - 1));
}

Result<std::string> web_tus_upload(const GraphqlClient& client, std::string_view file_name,
                                   std::span<const std::byte> bytes) {
    const std::string& base = client.base_url();
    // Each upload gets a fresh client with its own cookie store, so the web session's cookies stay
    // with this upload. The 300 seconds cover each request together with all its redirects.
    auto created_session =
        http::Client::create({.timeout = std::chrono::seconds(300), .cookie_store = true});
    if (!created_session)
        return fail(fmt::format("Initialisation HTTP impossible : {}", created_session.error()));
    const http::Client& session = *created_session;

    // Login page: only its CSRF token matters, whatever its status.
    http::Request page_request;
    page_request.method = "GET";
    page_request.url = base + "/index.php/system/auth/login";
    // The status is only logged: a page with an error status but a token still lets the upload go
    // on.
    auto page = session.send(page_request);
    if (!page)
        return fail(fmt::format("Accès au formulaire de login impossible : {}", page.error()));
    log_line(fmt::format("tus : GET login -> HTTP {}", http::status_text(page->status)));
    // body_error means the headers came but the body transfer failed, so the page may be cut
    // short.
    if (page->body_error)
        return fail(
            fmt::format("Lecture du formulaire de login impossible : {}", *page->body_error));
    auto csrf_token = extract_csrf_token(page->body);
    if (!csrf_token) {
        log_line("tus : jeton CSRF introuvable sur la page de login");
        return fail("Jeton CSRF introuvable sur la page de login de l'instance.");
    }

    // Web login. A refused login shows only in the next answer.
    const std::string form = http::encode_form({{"username", client.login()},
                                                {"password", client.password()},
                                                {"csrfToken", *csrf_token},
                                                {"_formName", "login"},
                                                {"redirect", ""}});
    // Client::send follows redirects itself and turns this POST into a GET on 301, 302 and 303.
    // Cookies set along the way land in the session's store.
    auto logged_in =
        session.send(http::form_request(base + "/index.php/system/Auth/DoLogin", form));
    if (!logged_in)
        return fail(fmt::format("Login web échoué : {}", logged_in.error()));
    log_line(fmt::format("tus : POST DoLogin -> HTTP {} (URL finale : {})",
                         http::status_text(logged_in->status),
                         url_without_user_info(logged_in->final_url)));

    // Upload session: its key ties the tus transfer to this login.
    auto opened = session.send(bare_post(
        fmt::format("{}/index.php/batch/MediaUploader/session?n=1&size={}", base, bytes.size())));
    if (!opened)
        return fail(
            fmt::format("Ouverture de la session d'upload impossible : {}", opened.error()));
    log_line(fmt::format("tus : POST session -> HTTP {}", http::status_text(opened->status)));
    std::string session_key;
    // A JSON reply without a string key is a refusal. A reply that is not JSON at all is
    // classified by session_page_error.
    if (auto reply = parse_json_text(opened->body)) {
        // For a non-object reply end() is used, so the one check below covers both cases.
        auto key = reply->is_object() ? reply->find("key") : reply->end();
        if (!reply->is_object() || key == reply->end() || !key->is_string())
            return fail("Session d'upload refusée par le serveur (pas de clé retournée).");
        session_key = key->get<std::string>();
    } else {
        return fail(session_page_error(opened->body));
    }

    // Computed once: the same name goes into the tus metadata and is looked up in the recent
    // reply.
    const std::string name = upload_name(file_name);
    const std::string length = std::to_string(bytes.size());

    auto creation = bare_post(base + "/index.php/batch/MediaUploader/tus");
    // As tus requires, the metadata values are base64. The file travels under the hidden partial
    // name ".{name}.part", and the session key is sent both in the metadata and in its own header.
    creation.headers.insert(
        creation.headers.end(),
        {{"Tus-Resumable", "1.0.0"},
         {"Upload-Length", length},
         {"Upload-Metadata",
          fmt::format("filename {},sessionKey {}", base64_encode(fmt::format(".{}.part", name)),
                      base64_encode(session_key))},
         {"x-session-key", session_key}});
    auto created = session.send(creation);
    if (!created)
        return fail(fmt::format("Création de l'upload tus impossible : {}", created.error()));
    const std::string created_status = http::status_text(created->status);
    log_line(fmt::format("tus : POST create -> HTTP {}", created_status));
    // Only 2xx counts. A 3xx that carried a Location was already followed by Client::send.
    if (created->status < 200 || created->status > 299)
        return fail(fmt::format(
            "Le serveur a refusé l'upload (HTTP {}). Vérifiez le quota et media_uploader_enabled.",
            created_status));
    auto location = created->header("Location");
    if (!location || !is_usable_header_value(*location))
        return fail("Réponse tus sans en-tête Location.");
    const std::string upload_url =
        location->starts_with("http://") || location->starts_with("https://")
            ? *location
            : fmt::format("{}{}", instance_origin(base), *location);

    // The whole file in one request, straight from the caller's buffer.
    http::Request transfer;
    transfer.method = "PATCH";
    transfer.url = upload_url;
    // Offset 0 with the whole body: there is no resuming, so a failed PATCH fails the whole
    // upload.
    transfer.headers = {xhr,
                        {"Tus-Resumable", "1.0.0"},
                        {"Upload-Offset", "0"},
                        {"Content-Type", "application/offset+octet-stream"},
                        {"x-session-key", session_key}};
    // The span is viewed as chars without a copy. The caller's bytes stay alive because send
    // returns before this function goes on.
    transfer.body = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto transferred = session.send(transfer);
    if (!transferred)
        return fail(fmt::format("Transfert du fichier échoué : {}", transferred.error()));
    const std::string transferred_status = http::status_text(transferred->status);
    log_line(fmt::format("tus : PATCH -> HTTP {}", transferred_status));
    // Any status outside 2xx stops the upload here, before completion is posted.
    if (transferred->status < 200 || transferred->status > 299)
        return fail(fmt::format("Transfert du fichier refusé (HTTP {}).", transferred_status));

    // Completion: its outcome is only logged, the upload goes on either way.
    auto completed = session.send(bare_post(fmt::format(
        "{}/index.php/batch/MediaUploader/complete?key={}", base, percent_encode(session_key))));
    log_line(fmt::format("tus : POST complete -> {}",
                         completed ? http::status_text(completed->status) : completed.error()));

    // Built ahead of time for both failure cases below: "~", the sanitized login, "/", then the
    // upload name.
    const std::string fallback = fmt::format("~{}/{}", sanitize_login(client.login()), name);
    std::string media_ref;
    // A recent reply with an error status is still parsed. Its body usually holds no matching
    // session, and the fallback is used.
    auto recent = session.send(bare_post(base + "/index.php/batch/MediaUploader/recent"));
    if (!recent) {
        log_line(fmt::format("tus : action recent injoignable ({}), repli sur ~login/fichier",
                             recent.error()));
        media_ref = fallback;
    } else if (auto path = recent_file_path(recent->body, session_key, name)) {
        media_ref = std::move(*path);
    } else {
        log_line("tus : chemin absolu introuvable dans recent, repli sur ~login/fichier");
        media_ref = fallback;
    }

    log_line(fmt::format("tus : terminé, media_ref = {}", media_ref));
    return media_ref;
}

} // namespace lumidrop::graphql
