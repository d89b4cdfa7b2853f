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

} // namespace lumidrop
