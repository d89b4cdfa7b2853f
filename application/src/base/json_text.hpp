#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumidrop {

// One JSON value of a server reply, white space around it allowed and nothing
// else, nested at most 127 deep; nullopt for anything else.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

} // namespace lumidrop
