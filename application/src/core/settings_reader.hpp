#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "core/records.hpp"

namespace lumidrop {

// Reads the text of settings.json; errors end with " at line {} column {}".
Result<Settings> parse_settings_json(std::string_view text);

// Reads a value the page passed as an argument; errors carry no place.
Result<Settings> read_settings_value(const nlohmann::json& value);

// What an offending value is called in "invalid type: {}, expected {}".
std::string describe_json_value(const nlohmann::json& value);

} // namespace lumidrop
