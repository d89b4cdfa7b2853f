#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "core/permissions.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell.hpp"

namespace lumidrop::shell {

inline constexpr const char* page_scheme = "lumidrop";
inline constexpr const char* relay_world = "lumidrop";
inline constexpr const char* message_channel = "lumidrop";
inline constexpr const char* uri_list_target = "text/uri-list";
inline constexpr guint uri_list_info = 1;
inline constexpr std::string_view drop_event = "shell://drag-drop";

struct Listener {
    std::string event;
    std::int64_t handler = 0;
};

// The drag of files over the web view, as GTK reports it.
struct FileDrag {
    GdkDragContext* context = nullptr; // not owned: valid while GTK reports on it
    bool entered = false;
    bool dropping = false;
    bool leave_pending = false;
    int x = 0;
    int y = 0;
    guint time = 0;
};

// A drop that no page has heard yet: the paths' own bytes and where it fell.
struct HeldDrop {
    std::vector<std::string> paths;
    nlohmann::json position;
};

// The text itself when it is UTF-8, else the text with U+FFFD in place of
// each byte sequence that is not: what a GVariant string or the page may hold.
std::string valid_utf8(std::string text);

// The main window, its web view and everything that hangs on them.
class Shell : public std::enable_shared_from_this<Shell> {
public:
    Shell(AppContext context, CommandHandler handler, std::shared_ptr<const AppHandle> app,
          ShellOptions options)
        : context_(std::move(context)), authority_(context_.permissions),
          handler_(std::move(handler)), app_(std::move(app)), options_(options) {}

    ~Shell() {
        if (window_ != nullptr)
            g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr)
            g_signal_handlers_disconnect_by_data(view_, this);
        if (content_)
            g_signal_handlers_disconnect_by_data(content_.get(), this);
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
    }

    Result<void> open();

private:
    // Main thread only, like everything below.
    Result<void> install_bridge();
    void on_script_message(WebKitJavascriptResult* result);
    void handle_call(std::int64_t id, std::string name, nlohmann::json args);
    Answer shell_operation(std::string_view name, const nlohmann::json& args);
    void answer(std::int64_t id, Answer result);
    void emit(std::string_view event, const nlohmann::json& payload);
    // Runs `body` in the relay's world; takes `arguments` (a{sv}), floating or not.
    void call_relay(const char* body, GVariant* arguments);

    void register_page_scheme();
    void serve(WebKitURISchemeRequest* request);
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    void connect_drag_and_drop();
    gboolean on_drag_motion(GdkDragContext* context, int x, int y, guint time);
    void on_drag_leave(GdkDragContext* context);
    gboolean on_drag_drop(GdkDragContext* context, int x, int y, guint time);
    void on_drag_data(GdkDragContext* context, int x, int y, GtkSelectionData* data, guint time);
    void finish_leave();
    nlohmann::json position(int x, int y) const;
    nlohmann::json page_paths(const std::vector<std::string>& paths);
    void deliver_drop(HeldDrop drop);
    void on_listen(std::string_view event);

    void start_dragging();
    Responder responder(std::int64_t id);
    void on_new_document();

    AppContext context_;
    PermissionAuthority authority_;
    CommandHandler handler_;
    std::shared_ptr<const AppHandle> app_;
    ShellOptions options_;
    const WindowSettings* settings_ = nullptr;

    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;   // owned by GTK until destroyed
    WebKitWebView* view_ = nullptr; // the window's child
    GObjectPtr<GdkPixbuf> icon_;

    std::map<std::int64_t, Listener> listeners_;
    std::int64_t next_event_id_ = 1;
    // Counts the documents the view has shown. A reloaded page numbers its
    // calls and handlers from 1 again, so nothing meant for the document
    // before may reach it.
    std::uint64_t document_ = 0;
    FileDrag drag_;
    // The bytes of each dropped path that is not UTF-8, by the text the page got.
    std::map<std::string, std::string> dropped_paths_;
    std::optional<HeldDrop> held_drop_;
};

} // namespace lumidrop::shell
