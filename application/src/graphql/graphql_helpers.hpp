#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumidrop::graphql {

// An identifier counts only when the server wrote it as an integer that fits
// a signed 64-bit value; a text of digits or a float is no identifier.
std::optional<std::int64_t> as_int64(const nlohmann::json& value);
std::vector<std::string> collect_error_messages(const nlohmann::json& errors);
std::optional<std::string> mutation_errors(const nlohmann::json& data, std::string_view operation,
                                           std::string_view context);
std::optional<std::int64_t> mutation_id(const nlohmann::json& data, std::string_view operation);
std::string escape_graphql_string(std::string_view text);

} // namespace lumidrop::graphql
