/*
 * Decides which server interface generation a settings URL answers to and builds the matching
 * client. probe_api_version normalizes the address and opens a short-lived HTTP client without a
 * cookie store. It posts a minimal GraphQL query to the Auth endpoint and, only if that body does
 * not look like GraphQL, sends a basic-auth GET to the JSON login endpoint. Only the shape of the
 * parsed body decides; the HTTP status is merely logged alongside it. detect_backend turns the
 * version found into a GraphQL or JSON v1.7 client built from the same settings.
 */
#include "app/detection.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>

#include "base/base_url.hpp"
#include "base/json_text.hpp"
#include "core/log.hpp"
#include "graphql/graphql_client.hpp"
#include "http/http_client.hpp"
#include "json_v17/json_v17_client.hpp"

namespace lumidrop {

namespace {

// The request body of the GraphQL probe, written compactly.
constexpr std::string_view graphql_probe_body = R"({"query":"query { __typename }"})";

nlohmann::json parse_body(const http::Response& response) {
    // A body that could not be read is already empty, so it fails to parse
    // here; what is not JSON reads as null, which has no shape.
    return parse_json_text(response.body).value_or(nlohmann::json());
}

// GraphQL shape means an object with a "data" key of any value, or an "errors" array holding at
// least one object with "message"; {"errors":[]} does not count.
bool graphql_shaped(const nlohmann::json& body) {
    if (!body.is_object())
        return false;
    if (body.contains("data"))
        return true;
    auto errors = body.find("errors");
    if (errors == body.end() || !errors->is_array())
        return false;
    for (const auto& error : *errors)
        if (error.is_object() && error.contains("message"))
            return true;
    return false;
}

// Any boolean "ok" counts, so {"ok":false} from a refused login still identifies the JSON API.
bool json_v1_shaped(const nlohmann::json& body) {
    if (!body.is_object())
        return false;
    auto ok = body.find("ok");
    return ok != body.end() && ok->is_boolean();
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

Result<ApiVersion> probe_api_version(const Settings& settings, std::chrono::seconds timeout) {
    const std::string base = normalize_base_url(settings.url);
    // The probe client lives only for the probes: the chosen client is built after.
    std::optional<ApiVersion> found;
    {
        // No cookie store, so the two probes share no session state.
        auto client = http::Client::create({.timeout = timeout, .cookie_store = false});
        if (!client)
            return fail(fmt::format("Initialisation HTTP impossible : {}", client.error()));

        // Each answer is dropped once judged: the JSON probe never runs
        // beside the GraphQL probe's body.
        if (auto answer = client->send(
                http::json_request("POST", base + "/service.php/Auth", graphql_probe_body));
            !answer) {
            // A network failure is only logged; control falls through to the JSON probe.
            log_line(fmt::format("Sonde GraphQL (Auth) : échec réseau : {}", answer.error()));
        } else {
            bool shaped = graphql_shaped(parse_body(*answer));
            log_line(fmt::format("Sonde GraphQL (Auth) : HTTP {}, graphql={}",
                                 http::status_text(answer->status), flag(shaped)));
            if (shaped)
                found = ApiVersion::GraphqlV2;
        }

        // Skipped once GraphQL matched, so the credentials are sent only when that probe failed.
        if (!found) {
            http::Request login;
            login.method = "GET";
            login.url = base + "/service.php/auth/login";
            login.basic = http::BasicAuth{settings.login, settings.password};
            auto reply = client->send(login);
            if (!reply) {
                log_line(
                    fmt::format("Sonde JSON v1 (auth/login) : échec réseau : {}", reply.error()));
            } else {
                bool shaped = json_v1_shaped(parse_body(*reply));
                log_line(fmt::format("Sonde JSON v1 (auth/login) : HTTP {}, json_v1={}",
                                     http::status_text(reply->status), flag(shaped)));
                if (shaped)
                    found = ApiVersion::JsonV17;
            }
        }
    }
    // Both probes failing, by network error or by shape, end in this single message.
    if (!found)
        return fail("Instance Tessarion non reconnue à cette adresse (ni webservices GraphQL v2, "
                    "ni API JSON v1.7). Vérifiez l'URL.");
    log_line(fmt::format("Backend retenu : {}", api_version_label(*found)));
    return *found;
}

Result<std::unique_ptr<Backend>> detect_backend(const Settings& settings) {
    auto version = probe_api_version(settings);
    if (!version)
        return fail(version.error());
    // Any version other than GraphqlV2 gets the JSON v1.7 client.
    if (*version == ApiVersion::GraphqlV2) {
        auto client = graphql::GraphqlClient::from_settings(settings);
        if (!client)
            return fail(client.error());
        // The concrete client is moved into the common Backend pointer that callers hold.
        return std::unique_ptr<Backend>(std::move(*client));
    }
    auto client = json_v17::JsonV17Client::from_settings(settings);
    if (!client)
        return fail(client.error());
    return std::unique_ptr<Backend>(std::move(*client));
}

} // namespace lumidrop
