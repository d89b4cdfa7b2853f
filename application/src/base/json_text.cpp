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

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned unit = 0;
    for (char c : text.substr(at, 4)) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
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

std::string replace_lone_surrogates(std::string_view text) {
    constexpr std::size_t escape_length = 6; // \uXXXX
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            out += text[at++];
            continue;
        }
        // Any other escape, \\ included, is taken whole so that its second
        // character never starts one.
        const auto unit = text[at + 1] == 'u' ? hex_unit(text, at + 2) : std::nullopt;
        if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
            out.append(text.substr(at, 2));
            at += 2;
            continue;
        }
        if (is_high_surrogate(*unit) && text.substr(at + escape_length, 2) == "\\u") {
            if (const auto next = hex_unit(text, at + escape_length + 2);
                next && is_low_surrogate(*next)) {
                out.append(text.substr(at, 2 * escape_length));
                at += 2 * escape_length;
                continue;
            }
        }
        out += "\\ufffd";
        at += escape_length;
    }
    return out;
}

} // namespace lumidrop
