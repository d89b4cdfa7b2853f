/*
 * Opens the program's main window: Shell::open builds a WebKit context, registers the page scheme,
 * installs the script bridge, then creates a view that takes the content manager and settings at
 * construction, so those steps must come first. The window's title, size and icon come from the
 * first configured window, and its signals tie the window, view and policy checks back to this
 * Shell through the this pointer. In automation mode no page is loaded; the automation session is
 * handed the existing view instead. decide_policy refuses downloads of unsupported types, new
 * windows and, unless allowed, any navigation away from the program's own pages.
 */
#include <string>

#include <fmt/format.h>

#include "core/assets.hpp"
#include "core/embedded.hpp"
#include "shell/callback_guard.hpp"
#include "shell/shell_window.hpp"

namespace lumidrop::shell {

Result<void> Shell::open() {
    if (context_.configuration.windows.empty())
        return fail("aucune fenêtre n'est décrite");
    // Only the first window description is used; the pointer aims into context_, which the Shell
    // owns, so it stays valid while that vector is left unchanged.
    settings_ = &context_.configuration.windows.front();

    web_context_.reset(webkit_web_context_new());
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme();

    // On failure nothing has been created yet, so open returns with no view or window to tear
    // down.
    if (auto bridge = install_bridge(); !bridge)
        return bridge;

    GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
    // Software rendering: a 360 x 472 page needs no GPU compositing, and the
    // default policy costs start-up time and memory.
    webkit_settings_set_hardware_acceleration_policy(web_settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(web_settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                         "user-content-manager", content_.get(), "settings",
                                         web_settings.get(), "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings_->title.c_str());
    gtk_widget_set_size_request(GTK_WIDGET(view_), settings_->inner_width, settings_->inner_height);
    gtk_window_set_resizable(GTK_WINDOW(window_), settings_->resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window_), settings_->decorations ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window_), settings_->closable ? TRUE : FALSE);
    // No destroy function is given, so the pixbuf reads context_.window_icon's bytes in place and
    // they must outlive icon_; rows are four bytes a pixel with alpha, so a side of 32 gives rows
    // of 128 bytes.
    icon_.reset(gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                         static_cast<int>(window_icon_size),
                                         static_cast<int>(window_icon_size),
                                         static_cast<int>(window_icon_size * 4), nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), icon_.get());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Clearing both pointers here keeps the destructor and the close handler from destroying a
    // widget GTK has already destroyed; closing the window ends the main loop.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         shell->window_ = nullptr;
                         shell->view_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer self) -> gboolean {
            // Stays FALSE unless decide_policy returns, which leaves the decision to WebKit.
            gboolean handled = FALSE;
            guarded([&] { handled = static_cast<Shell*>(self)->decide_policy(decision, type); });
            return handled;
        }),
        this);
    // A page asking to close only destroys the window, so the cleanup goes through the destroy
    // handler above.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         if (shell->window_ != nullptr)
                             gtk_widget_destroy(shell->window_);
                     }),
                     this);

    connect_drag_and_drop();

    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         // Runs at commit, before the load finishes, so the new document is
                         // counted before its own scripts get to send anything.
                         if (event == WEBKIT_LOAD_COMMITTED)
                             guarded([&] { shell->on_new_document(); });
                         // Only called when the hook is set, as the benchmark does to time the
                         // load.
                         if (event == WEBKIT_LOAD_FINISHED && shell->options_.on_page_loaded)
                             guarded([&] { shell->options_.on_page_loaded(); });
                     }),
                     this);

    // Here no page is loaded; the driver's request for a web view returns view_, so it drives this
    // very window.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(
            web_context_.get(), "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                ApplicationInfoPtr info(webkit_application_info_new());
                webkit_application_info_set_name(info.get(), "lumidrop-test-host");
                webkit_application_info_set_version(info.get(), 0, 3, 1);
                webkit_automation_session_set_application_info(session, info.get());
                g_signal_connect(
                    session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                        return static_cast<Shell*>(shell)->view_;
                    }),
                    self);
            }),
            this);
    } else {
        // For a page of "index.html" this gives own_page_origin followed by "/index.html".
        std::string address = fmt::format("{}/{}", own_page_origin, settings_->page);
        webkit_web_view_load_uri(view_, address.c_str());
    }
    // A hidden window still loads its page; it is only not shown.
    if (settings_->visible)
        gtk_widget_show_all(window_);
    return {};
}

bool Shell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Returning true means the decision was taken here; false lets WebKit apply its default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded or handed to another program.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return true;
        }
        return false;
    }
    // Every decision type other than a response carries a navigation action and is read as one.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A request with no URI counts as foreign.
    bool own = uri != nullptr && is_own_page_address(uri);
    // New windows are always refused, and foreign addresses too unless the options allow them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (!own && !options_.allow_foreign_pages)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false;
}

} // namespace lumidrop::shell
