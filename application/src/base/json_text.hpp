#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumidrop {

// One JSON value of a server reply, white space around it allowed and nothing
// else, nested at most 127 deep; nullopt for anything else.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The JSON text with every \u escape of a UTF-16 surrogate that is not one
// half of a pair written as \ufffd, so that a parser that refuses lone
// surrogates reads U+FFFD there, as a UTF-16-to-UTF-8 conversion does.
std::string replace_lone_surrogates(std::string_view text);

} // namespace lumidrop
