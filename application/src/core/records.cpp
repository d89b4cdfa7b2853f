/*
 * Turns each record type into an nlohmann ordered_json object whose keys follow the struct's field
 * order, and renders such values as compact text for the header's to_json template. ApiVersion
 * maps to either a wire token or a display label. TypeLists builds both of its arrays through the
 * TypeItem overload, so they share one item shape.
 */
#include "core/records.hpp"

namespace lumidrop {

std::string_view api_version_json(ApiVersion version) {
    // Only GraphqlV2 is tested for, so JsonV17 and any other value of the enum give "json_v17".
    return version == ApiVersion::GraphqlV2 ? "graphql_v2" : "json_v17";
}

std::string_view api_version_label(ApiVersion version) {
    return version == ApiVersion::GraphqlV2 ? "GraphQL v2" : "API JSON v1.7";
}

nlohmann::ordered_json to_json_value(const Settings& s) {
    return {{"url", s.url},
            {"login", s.login},
            {"password", s.password},
            {"object_type", s.object_type},
            {"representation_type", s.representation_type},
            {"import_path", s.import_path}};
}

nlohmann::ordered_json to_json_value(const TypeItem& item) {
    return {{"code", item.code}, {"name", item.name}};
}

nlohmann::ordered_json to_json_value(const TypeLists& lists) {
    auto items = [](const std::vector<TypeItem>& list) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& item : list)
            array.push_back(to_json_value(item));
        return array;
    };
    return {{"object_types", items(lists.object_types)},
            {"representation_types", items(lists.representation_types)}};
}

nlohmann::ordered_json to_json_value(const UploadResult& r) {
    // The version is written as its token, not its label, so readers see "graphql_v2" or
    // "json_v17".
    return {{"idno", r.idno},
            {"object_id", r.object_id},
            {"object_created", r.object_created},
            {"representation_id", r.representation_id},
            {"editor_url", r.editor_url},
            {"version", api_version_json(r.version)}};
}

nlohmann::ordered_json to_json_value(const ConnectionInfo& info) {
    // version_label is copied as stored rather than derived from version, so the two fields are
    // written independently.
    return {{"username", info.username},
            {"version", api_version_json(info.version)},
            {"version_label", info.version_label}};
}

nlohmann::ordered_json to_json_value(const FileInfo& info) {
    return {{"filename", info.filename}, {"idno", info.idno}, {"size", info.size}};
}

// nlohmann writes exactly the escapes we want with ensure_ascii off; bytes that
// are not UTF-8 are replaced rather than thrown, since writing a record never fails.
std::string compact_json(const nlohmann::ordered_json& value) {
    // An indent of -1 selects the one-line form, so the space fill is never used; for example
    // {"a":1} comes out with no spaces.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::json& value) {
    // Same rules for unordered values; nlohmann::json sorts object keys by their bytes, so key
    // order can differ from the ordered overload's.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace lumidrop
