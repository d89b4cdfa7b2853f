/*
 * Sends one GraphQL query by POST as the JSON body {"query": ...}, adding a bearer token when one
 * is given, and reduces the reply to its data member or to an error sentence. Failures are checked
 * in a fixed order: transport, a body that is not JSON, a non-empty errors array, a status outside
 * 2xx, then a missing data member. The GraphQL error messages are joined with " ; " and returned
 * as the error text unchanged.
 */
#include "graphql/graphql_call.hpp"

#include <cstddef>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "graphql/graphql_helpers.hpp"

namespace lumidrop::graphql {

namespace {

// Limits how much of a body that is not JSON gets copied into the log.
constexpr std::size_t log_excerpt_characters = 300;

} // namespace

Result<nlohmann::json> graphql_call(const http::Client& client, std::string_view base_url,
                                    std::string_view service, std::string_view query,
                                    std::optional<std::string_view> token) {
    const std::string body = compact_json(nlohmann::json{{"query", std::string(query)}});
    auto request =
        http::json_request("POST", fmt::format("{}/service.php/{}", base_url, service), body);
    if (token)
        request.bearer = std::string(*token);

    auto response = client.send(request);
    if (!response) {
        log_line(fmt::format("GraphQL {} : connexion impossible : {}", service, response.error()));
        return fail(fmt::format("Connexion impossible à {} : {}", base_url, response.error()));
    }

    const std::string status = http::status_text(response->status);
    auto reply = parse_json_text(response->body);
    if (!reply) {
        log_line(fmt::format("GraphQL {} : HTTP {}, réponse non-JSON : {}", service, status,
                             first_characters(response->body, log_excerpt_characters)));
        return fail(fmt::format(
            "Réponse invalide du serveur (HTTP {}) : vérifiez l'adresse de l'instance.", status));
    }
    log_line(fmt::format("GraphQL {} : HTTP {}", service, status));

    if (reply->is_object()) {
        auto errors = reply->find("errors");
        // Errors are checked before the HTTP status, so a 4xx or 5xx reply that lists errors
        // reports those messages rather than the generic HTTP sentence.
        if (errors != reply->end() && errors->is_array() && !errors->empty()) {
            std::string joined =
                fmt::format("{}", fmt::join(collect_error_messages(*errors), " ; "));
            log_line(fmt::format("GraphQL {} : erreurs : {}", service, joined));
            return fail(std::move(joined));
        }
    }
    // Reached only without listed errors: a 500 with a JSON body but no errors array reports this
    // sentence, while a 200 with errors [] goes on to data.
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("Erreur HTTP {} du serveur Tessarion.", status));
    if (reply->is_object()) {
        auto data = reply->find("data");
        // data is returned whatever its type, including null.
        if (data != reply->end())
            return std::move(*data);
    }
    return fail("Réponse GraphQL sans données.");
}

} // namespace lumidrop::graphql
