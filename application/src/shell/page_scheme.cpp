/*
 * Serves the application's embedded assets to the web view through its own URI scheme.
 * register_page_scheme hooks serve into the web context and marks the scheme secure. serve checks
 * that the address belongs to the application's own page, looks the asset up by path, and answers
 * with its bytes, media type and Content-Type header, or with a not-found error.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/assets.hpp"
#include "shell/callback_guard.hpp"
#include "shell/shell_window.hpp"

namespace lumidrop::shell {

void Shell::register_page_scheme() {
    // The Shell goes in as user data with no destroy notify, so it must outlive the context's use
    // of the scheme.
    webkit_web_context_register_uri_scheme(
        web_context_.get(), page_scheme,
        +[](WebKitURISchemeRequest* request, gpointer self) {
            guarded([&] { static_cast<Shell*>(self)->serve(request); });
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context_.get()), page_scheme);
}

void Shell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
    // Any other address, or a null one, leaves asset empty and falls through to the not-found
    // error.
    if (uri != nullptr && is_own_page_address(uri)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        asset = serve_asset(context_.assets, path != nullptr ? path : "");
    }
    if (!asset) {
        GErrorPtr error(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "ressource introuvable"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The size is read before the move below, which leaves asset->bytes empty.
    auto size = static_cast<gint64>(asset->bytes.size());
    // The vector moves to the heap so GBytes can point at its data without copying; the free func
    // deletes it once the last GBytes reference drops, which the stream may hold past this
    // function.
    auto* copy = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        copy->data(), copy->size(),
        +[](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    // No content security policy and no extra headers: the page is served as it is.
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    std::string type(asset->media_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The page's own fetches read the type from the headers; the response takes them over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace lumidrop::shell
