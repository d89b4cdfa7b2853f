#include "base/base_url.hpp"

namespace lumidrop {
namespace {

void remove_suffix_once(std::string_view& text, std::string_view suffix) {
    if (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
}

} // namespace

std::string normalize_base_url(std::string_view url) {
    while (url.ends_with('/'))
        url.remove_suffix(1);
    remove_suffix_once(url, "/service.php");
    remove_suffix_once(url, "/index.php");
    return std::string(url);
}

std::string url_without_user_info(std::string_view url) {
    // Without a scheme the address is read as HTTP's, starting with its authority.
    const auto scheme_end = url.find("://");
    const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    // The authority ends at the path, the query or the fragment; an "@" after
    // that belongs to them.
    const auto authority_end = url.find_first_of("/?#", authority);
    const auto at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, authority));
    out += url.substr(authority + at + 1);
    return out;
}

} // namespace lumidrop
