#include "core/open_url.hpp"

#include "platform/open_url.hpp"

namespace lumidrop {

Result<void> open_url(const std::string& url) {
    // Only web pages: the page must not be able to start whatever handler
    // the desktop has for file:, mailto: or a custom scheme.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail("Seules les URL http(s) peuvent être ouvertes.");
    auto opened = platform::open_in_default_browser(url);
    if (!opened)
        return fail("Ouverture du navigateur impossible : " + opened.error());
    return {};
}

} // namespace lumidrop
