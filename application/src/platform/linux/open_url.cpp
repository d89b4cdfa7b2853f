#include "platform/open_url.hpp"

#include <memory>

#include <gio/gio.h>

namespace lumidrop::platform {
namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

Result<void> open_in_default_browser(const std::string& url) {
    // GIO hands the address to the registered handler's command as one
    // argument through its own argv expansion; no shell ever sees it.
    GError* raw_error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
    const std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (launched)
        return {};
    return fail(error ? error->message : "unknown error");
}

} // namespace lumidrop::platform
