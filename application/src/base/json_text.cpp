#include "base/json_text.hpp"

#include <cstddef>

namespace lumidrop {

namespace {

constexpr std::size_t max_json_depth = 127;

// The parser itself has no depth limit; a reply nested deeper than our
// readers accept counts as no JSON at all.
bool nests_too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
    // The parser takes a NUL byte for the end of the text and would accept
    // whatever follows it; no JSON text holds one, inside a string or out.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (nests_too_deep(text))
        return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace lumidrop
