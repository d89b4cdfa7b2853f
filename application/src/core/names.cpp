/*
 * Replaces every character outside an allowed ASCII set with one underscore, for file names and
 * for logins; both share one walk over the text's Unicode scalars and differ only in the set they
 * keep.
 */
#include "core/names.hpp"

#include "base/text.hpp"

namespace lumidrop {
namespace {

bool is_ascii_alnum(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

// Each kept scalar is ASCII, so the cast writes exactly one byte; with the login set, for example,
// "jo.ë" becomes "jo__".
template <class Keep> std::string replace_outside(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (const auto& scalar : utf8_scalars(text))
        out.push_back(keep(scalar.value) ? static_cast<char>(scalar.value) : '_');
    return out;
}

} // namespace

std::string sanitize_file_name(std::string_view name) {
    return replace_outside(
        name, [](char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; });
}

std::string sanitize_login(std::string_view login) {
    return replace_outside(login, [](char32_t c) { return is_ascii_alnum(c) || c == U'-'; });
}

} // namespace lumidrop
