#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumidrop {

// Field order is the order of the keys in every JSON form.
struct Settings {
    std::string url;
    std::string login;
    std::string password;
    std::string object_type;
    std::string representation_type;
    std::string import_path;

    bool operator==(const Settings&) const = default;
};

enum class ApiVersion : std::uint8_t { GraphqlV2 = 0, JsonV17 = 1 };

std::string_view api_version_json(ApiVersion version);
std::string_view api_version_label(ApiVersion version);

struct TypeItem {
    std::string code;
    std::string name;

    bool operator==(const TypeItem&) const = default;
};

struct TypeLists {
    std::vector<TypeItem> object_types;
    std::vector<TypeItem> representation_types;
};

struct UploadResult {
    std::string idno;
    std::int64_t object_id = 0;
    bool object_created = false;
    std::int64_t representation_id = 0;
    std::string editor_url;
    ApiVersion version = ApiVersion::GraphqlV2;
};

struct ConnectionInfo {
    std::string username;
    ApiVersion version = ApiVersion::GraphqlV2;
    std::string version_label;
};

struct FileInfo {
    std::string filename;
    std::string idno;
    std::uint64_t size = 0;
};

nlohmann::ordered_json to_json_value(const Settings& settings);
nlohmann::ordered_json to_json_value(const TypeItem& item);
nlohmann::ordered_json to_json_value(const TypeLists& lists);
nlohmann::ordered_json to_json_value(const UploadResult& result);
nlohmann::ordered_json to_json_value(const ConnectionInfo& info);
nlohmann::ordered_json to_json_value(const FileInfo& info);

// Compact JSON with the house string rules: only the quotation mark, the
// backslash and control characters are escaped; "/" and non-ASCII stay as they are.
std::string compact_json(const nlohmann::ordered_json& value);
std::string compact_json(const nlohmann::json& value);

template <class Record> std::string to_json(const Record& record) {
    return compact_json(to_json_value(record));
}

} // namespace lumidrop
