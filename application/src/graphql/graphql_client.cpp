/*
 * GraphqlClient talks to a server's GraphQL services through one HTTP client built from Settings,
 * with a 300 second timeout and no cookie store. Each public operation first logs in through
 * authenticate and passes the returned token to its own calls, so no token is kept between
 * operations. list_types asks the Schema service and, for two known tables, falls back to
 * searching list items. upload finds or creates the object by idno, sends the file through
 * web_tus_upload, then adds a representation linked to that object.
 */
#include "graphql/graphql_client.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/base_url.hpp"
#include "base/text.hpp"
#include "graphql/graphql_call.hpp"
#include "graphql/graphql_helpers.hpp"
#include "graphql/web_tus_upload.hpp"

namespace lumidrop::graphql {

namespace {

using nlohmann::json;

// Gives null when the pointer does not resolve, so callers treat a missing path like a wrong
// shape; the result points into value.
const json* at_pointer(const json& value, const char* pointer) {
    const json::json_pointer path(pointer);
    if (!value.contains(path))
        return nullptr;
    return &value.at(path);
}

std::string text_at(const json& value, const char* pointer) {
    const json* found = at_pointer(value, pointer);
    // Any value that is not a string, a number or null for example, gives an empty string.
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::string type_clause(const std::string& type) {
    // The clause ends with a comma and a space so it can be placed just before the next argument,
    // e.g. book gives type: "book", followed by a space; an empty type omits it.
    return type.empty() ? std::string()
                        : fmt::format("type: \"{}\", ", escape_graphql_string(type));
}

// Only these two tables have a list fallback; the empty result tells list_types to skip it.
std::string_view list_code_for(std::string_view table) {
    if (table == "tq_objects")
        return "object_types";
    if (table == "tq_object_representations")
        return "object_representation_types";
    return {};
}

// Fetches up to 10000 items of every list at once; list_items then keeps those of one list.
constexpr std::string_view list_items_query =
    R"(query { find(table: "tq_list_items", criteria: [{ name: "idno", operator: LIKE, value: "*" }], )"
    R"(bundles: ["tq_lists.list_code", "tq_list_items.preferred_labels.name_singular"], limit: 10000) )"
    R"({ count, result { idno, bundles { name, values { value } } } } })";

std::vector<TypeItem> schema_types(const json& data) {
    std::vector<TypeItem> items;
    const json* types = at_pointer(data, "/types/types");
    if (!types || !types->is_array())
        return items;
    for (const auto& element : *types) {
        std::string code = text_at(element, "/code");
        // Types without a code are dropped, while a missing name just becomes empty.
        if (code.empty())
            continue;
        items.push_back({std::move(code), text_at(element, "/name")});
    }
    return items;
}

// Position alone tells the bundles apart: the list code first, the label second.
std::vector<TypeItem> list_items(const json& data, std::string_view list_code) {
    std::vector<TypeItem> items;
    const json* result = at_pointer(data, "/find/result");
    if (!result || !result->is_array())
        return items;
    for (const auto& element : *result) {
        std::string idno = text_at(element, "/idno");
        // Items with no idno, or whose idno starts with Root node, are skipped.
        if (idno.empty() || idno.starts_with("Root node"))
            continue;
        const json* bundles = at_pointer(element, "/bundles");
        if (!bundles || !bundles->is_array() || bundles->empty())
            continue;
        // Only the first value of the first bundle is compared, and only an exact match is kept.
        if (text_at((*bundles)[0], "/values/0/value") != list_code)
            continue;
        std::string name = bundles->size() > 1 ? text_at((*bundles)[1], "/values/0/value") : "";
        // A missing or empty label falls back to the idno, so every kept item has a name.
        if (name.empty())
            name = idno;
        items.push_back({std::move(idno), std::move(name)});
    }
    return items;
}

} // namespace

// The URL is normalized and both type codes are trimmed once here; login and password are kept
// exactly as given.
GraphqlClient::GraphqlClient(const Settings& settings, http::Client client)
    : base_url_(normalize_base_url(settings.url)), login_(settings.login),
      password_(settings.password), object_type_(trim_white_space(settings.object_type)),
      representation_type_(trim_white_space(settings.representation_type)),
      http_client_(std::move(client)) {}

// Fails only when the HTTP client cannot be built; no request is sent here.
Result<std::unique_ptr<GraphqlClient>> GraphqlClient::from_settings(const Settings& settings) {
    auto client =
        http::Client::create({.timeout = std::chrono::seconds(300), .cookie_store = false});
    if (!client)
        return fail(fmt::format("Initialisation HTTP impossible : {}", client.error()));
    return std::unique_ptr<GraphqlClient>(new GraphqlClient(settings, std::move(*client)));
}

Result<nlohmann::json> GraphqlClient::call(std::string_view service, std::string_view query,
                                           std::optional<std::string_view> token) const {
    return graphql_call(http_client_, base_url_, service, query, token);
}

Result<GraphqlClient::Login> GraphqlClient::authenticate() const {
    // Doubled braces are fmt escapes for the literal GraphQL braces, and both credentials are
    // escaped so that a quote in a password cannot end its string.
    const std::string query = fmt::format(
        R"(query {{ login(username: "{}", password: "{}") {{ jwt, refresh, user {{ id, fname, lname, email }} }} }})",
        escape_graphql_string(login_), escape_graphql_string(password_));
    auto data = call("Auth", query, std::nullopt);
    if (!data)
        return fail(fmt::format("Authentification échouée : {}", data.error()));

    // A reply without a string jwt, such as a null login, is reported as refused credentials
    // rather than as a transport error.
    const json* jwt = at_pointer(*data, "/login/jwt");
    if (!jwt || !jwt->is_string())
        return fail("Authentification refusée : vérifiez le login, le mot de passe et le privilège "
                    "« can_use_graphql_services » de l'utilisateur.");

    // Trimming drops the joining space when a part is missing, e.g. fname Ana with no lname gives
    // Ana; with both missing the login is used.
    std::string display_name = trim_white_space(fmt::format(
        "{} {}", text_at(*data, "/login/user/fname"), text_at(*data, "/login/user/lname")));
    if (display_name.empty())
        display_name = login_;
    return Login{jwt->get<std::string>(), std::move(display_name)};
}

ApiVersion GraphqlClient::api_version() const {
    return ApiVersion::GraphqlV2;
}

// Succeeds with the display name; the token is discarded.
Result<std::string> GraphqlClient::test_connection() {
    auto login = authenticate();
    if (!login)
        return fail(std::move(login.error()));
    return std::move(login->display_name);
}

Result<std::vector<TypeItem>> GraphqlClient::list_types(std::string_view table) {
    auto login = authenticate();
    if (!login)
        return fail(std::move(login.error()));

    // outcome holds either the schema list or the call's error, so a failed Schema call is still
    // followed by the fallback for the known tables.
    Result<std::vector<TypeItem>> outcome;
    auto data = call("Schema",
                     fmt::format(R"(query {{ types(table: "{}") {{ types {{ code, name }} }} }})",
                                 escape_graphql_string(table)),
                     login->token);
    if (data)
        outcome = schema_types(*data);
    else
        outcome =
            fail(fmt::format("Récupération des types de {} échouée : {}", table, data.error()));
    // A non-empty schema list is returned at once; an empty list or an error goes on to the
    // fallback.
    if (outcome && !outcome->empty())
        return outcome;

    const std::string_view list_code = list_code_for(table);
    // For other tables the Schema outcome is returned as it is, whether an empty list or an error.
    if (list_code.empty())
        return outcome;

    // Instances whose Schema service lists nothing still keep the types as list items.
    auto items = call("Search", list_items_query, login->token);
    // Once the fallback runs, its own error replaces any Schema error.
    if (!items)
        return fail(fmt::format("Récupération des items de la liste {} échouée : {}", list_code,
                                items.error()));
    auto found = list_items(*items, list_code);
    // An empty fallback is an error, whereas an empty Schema list for an unknown table is returned
    // as success.
    if (found.empty())
        return fail(
            fmt::format("Aucun type trouvé dans la liste « {} » de l'instance.", list_code));
    return found;
}

Result<UploadResult> GraphqlClient::upload(std::string_view idno, std::string_view file_name,
                                           std::span<const std::byte> bytes) {
    auto login = authenticate();
    if (!login)
        return fail(std::move(login.error()));
    const std::string& token = login->token;
    const std::string escaped_idno = escape_graphql_string(idno);

    auto found = call(
        "Search",
        fmt::format(
            R"(query {{ find(table: "tq_objects", criteria: [{{ name: "tq_objects.idno", operator: EQ, value: "{}" }}]) {{ count, result {{ id }} }} }})",
            escaped_idno),
        token);
    if (!found)
        return fail(fmt::format("Recherche de l'objet « {} » échouée : {}", idno, found.error()));

    UploadResult result;
    result.idno = std::string(idno);
    result.version = ApiVersion::GraphqlV2;
    std::optional<std::int64_t> object_id;
    // Only the first search result's id is read; when none is found, a new object is created
    // below.
    if (const json* id = at_pointer(*found, "/find/result/0/id"))
        object_id = as_int64(*id);

    if (object_id) {
        result.object_created = false;
    } else {
        // The idno also serves as the new object's preferred label; an empty object type omits the
        // type argument.
        auto created = call(
            "Edit",
            fmt::format(
                R"(mutation {{ add(table: "tq_objects", {}idno: "{}", bundles: [{{ name: "preferred_labels", value: "{}" }}]) {{ id, idno, errors {{ code, message, bundle }} }} }})",
                type_clause(object_type_), escaped_idno, escaped_idno),
            token);
        if (!created)
            return fail(
                fmt::format("Création de l'objet « {} » échouée : {}", idno, created.error()));
        // Errors listed inside the add payload fail the upload even though the call itself
        // succeeded.
        if (auto errors =
                mutation_errors(*created, "add", fmt::format("Création de l'objet « {} »", idno)))
            return fail(std::move(*errors));
        object_id = mutation_id(*created, "add");
        if (!object_id)
            return fail(
                fmt::format("Création de l'objet « {} » : aucun identifiant retourné.", idno));
        result.object_created = true;
    }
    result.object_id = *object_id;

    // The file is sent only after the object exists, so a failed transfer can leave a newly
    // created object without a representation.
    auto media_ref = web_tus_upload(*this, file_name, bytes);
    if (!media_ref)
        return fail(std::move(media_ref.error()));

    // The representation takes the idno as its label, and targetId links it to the object found or
    // created above; warnings are requested, but only errors are checked.
    auto representation = call(
        "Edit",
        fmt::format(
            R"(mutation {{ add(table: "tq_object_representations", {}bundles: [{{ name: "preferred_labels", value: "{}" }}, {{ name: "media", value: "{}" }}], relationships: [{{ target: "tq_objects", targetId: {} }}]) {{ id, idno, errors {{ code, message, bundle }}, warnings {{ code, message, bundle }} }} }})",
            type_clause(representation_type_), escaped_idno, escape_graphql_string(*media_ref),
            result.object_id),
        token);
    if (!representation)
        return fail(fmt::format("Création de la représentation pour « {} » échouée : {}", idno,
                                representation.error()));
    if (auto errors = mutation_errors(
            *representation, "add", fmt::format("Création de la représentation pour « {} »", idno)))
        return fail(std::move(*errors));
    auto representation_id = mutation_id(*representation, "add");
    if (!representation_id)
        return fail(fmt::format(
            "Création de la représentation pour « {} » : aucun identifiant retourné.", idno));
    result.representation_id = *representation_id;

    // Built from the normalized base URL and the object id, e.g. object 42 gives a path ending in
    // ObjectEditor/Edit/object_id/42.
    result.editor_url = fmt::format("{}/index.php/editor/objects/ObjectEditor/Edit/object_id/{}",
                                    base_url_, result.object_id);
    return result;
}

} // namespace lumidrop::graphql
