#include "shell/shell.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/embedded.hpp"
#include "core/permissions.hpp"
#include "core/records.hpp"

namespace lumidrop::shell {

namespace {

struct GObjectDeleter {
    void operator()(gpointer object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GCharDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GCharDeleter>;

struct UserScriptDeleter {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct ApplicationInfoDeleter {
    void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoDeleter>;

struct StrvDeleter {
    void operator()(gchar** list) const { g_strfreev(list); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;

constexpr const char* page_scheme = "lumidrop";
constexpr const char* relay_world = "lumidrop";
constexpr const char* message_channel = "lumidrop";
constexpr const char* uri_list_target = "text/uri-list";
constexpr guint uri_list_info = 1;

// GVariant strings must be UTF-8; a path of the file system need not be.
std::string valid_utf8(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed.get();
}

std::string argument_error(std::string_view key, std::string_view command) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, command, command, key);
}

std::string type_error(std::string_view key, std::string_view command, std::string_view expected) {
    return fmt::format("invalid args `{}` for command `{}`: invalid type, expected {}", key,
                       command, expected);
}

std::string format_version(const SemanticVersion& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty())
        text += "-" + version.pre_release;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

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
    std::vector<std::string> paths;
    int x = 0;
    int y = 0;
    guint time = 0;
};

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
    void on_script_message(WebKitJavascriptResult* result);
    void handle_call(std::int64_t id, std::string name, nlohmann::json args);
    Answer shell_operation(std::string_view name, const nlohmann::json& args);
    void answer(std::int64_t id, const Answer& result);
    void emit(std::string_view event, const nlohmann::json& payload);
    void call_relay(const char* body, GVariant* arguments);

    void serve(WebKitURISchemeRequest* request);
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    gboolean on_drag_motion(GdkDragContext* context, int x, int y, guint time);
    void on_drag_leave(GdkDragContext* context);
    gboolean on_drag_drop(GdkDragContext* context, int x, int y, guint time);
    void on_drag_data(GdkDragContext* context, int x, int y, GtkSelectionData* data, guint time);
    void finish_leave();
    nlohmann::json position(int x, int y) const;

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
};

// C callbacks: no exception may cross them.
template <class F> void guarded(F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        g_warning("lumidrop shell: %s", error.what());
    } catch (...) {
        g_warning("lumidrop shell: unknown error");
    }
}

Result<void> Shell::open() {
    if (context_.configuration.windows.empty())
        return fail("aucune fenêtre n'est décrite");
    settings_ = &context_.configuration.windows.front();

    web_context_.reset(webkit_web_context_new());
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        web_context_.get(), page_scheme,
        +[](WebKitURISchemeRequest* request, gpointer self) {
            guarded([&] { static_cast<Shell*>(self)->serve(request); });
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context_.get()), page_scheme);

    content_.reset(webkit_user_content_manager_new());
    if (context_.configuration.global_script_interface) {
        std::string relay(shell_relay_script());
        UserScriptPtr relay_script(webkit_user_script_new_for_world(
            relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay_world, nullptr, nullptr));
        webkit_user_content_manager_add_script(content_.get(), relay_script.get());
        for (std::string_view text : context_.global_scripts) {
            std::string source(text);
            UserScriptPtr script(webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
            webkit_user_content_manager_add_script(content_.get(), script.get());
        }
        g_signal_connect(content_.get(), "script-message-received::lumidrop",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self) {
                             guarded([&] { static_cast<Shell*>(self)->on_script_message(result); });
                         }),
                         this);
        if (!webkit_user_content_manager_register_script_message_handler_in_world(
                content_.get(), message_channel, relay_world))
            return fail("le canal de messages de la page ne peut pas être ouvert");
    }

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
    icon_.reset(gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                         static_cast<int>(window_icon_size),
                                         static_cast<int>(window_icon_size),
                                         static_cast<int>(window_icon_size * 4), nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), icon_.get());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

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
            gboolean handled = FALSE;
            guarded([&] { handled = static_cast<Shell*>(self)->decide_policy(decision, type); });
            return handled;
        }),
        this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         if (shell->window_ != nullptr)
                             gtk_widget_destroy(shell->window_);
                     }),
                     this);

    // Files dropped on the window belong to the shell, never to the web view:
    // our handlers run before WebKit's own and stop the signal there.
    GtkTargetEntry target{const_cast<gchar*>(uri_list_target), 0, uri_list_info};
    gtk_drag_dest_set(GTK_WIDGET(view_), GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int x, int y,
                                    guint time, gpointer self) -> gboolean {
                         g_signal_stop_emission_by_name(widget, "drag-motion");
                         gboolean handled = FALSE;
                         guarded([&] {
                             handled =
                                 static_cast<Shell*>(self)->on_drag_motion(context, x, y, time);
                         });
                         return handled;
                     }),
                     this);
    g_signal_connect(
        view_, "drag-leave",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
            g_signal_stop_emission_by_name(widget, "drag-leave");
            guarded([&] { static_cast<Shell*>(self)->on_drag_leave(context); });
        }),
        this);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int x, int y,
                                    guint time, gpointer self) -> gboolean {
                         g_signal_stop_emission_by_name(widget, "drag-drop");
                         gboolean handled = FALSE;
                         guarded([&] {
                             handled = static_cast<Shell*>(self)->on_drag_drop(context, x, y, time);
                         });
                         return handled;
                     }),
                     this);
    g_signal_connect(
        view_, "drag-data-received",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int x, int y,
                       GtkSelectionData* data, guint, guint time, gpointer self) {
            g_signal_stop_emission_by_name(widget, "drag-data-received");
            guarded([&] { static_cast<Shell*>(self)->on_drag_data(context, x, y, data, time); });
        }),
        this);

    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         if (event == WEBKIT_LOAD_COMMITTED)
                             guarded([&] { shell->on_new_document(); });
                         if (event == WEBKIT_LOAD_FINISHED && shell->options_.on_page_loaded)
                             guarded([&] { shell->options_.on_page_loaded(); });
                     }),
                     this);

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
        std::string address = fmt::format("{}/{}", own_page_origin, settings_->page);
        webkit_web_view_load_uri(view_, address.c_str());
    }
    if (settings_->visible)
        gtk_widget_show_all(window_);
    return {};
}

void Shell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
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
    auto size = static_cast<gint64>(asset->bytes.size());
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

bool Shell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded or handed to another program.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return true;
        }
        return false;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool own = uri != nullptr && is_own_page_address(uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (!own && !options_.allow_foreign_pages)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false;
}

void Shell::on_script_message(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    GCharPtr text(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(text.get(), nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
        !message["id"].is_number_integer() || !message.contains("name") ||
        !message["name"].is_string())
        return;
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    handle_call(message["id"].get<std::int64_t>(), message["name"].get<std::string>(),
                std::move(args));
}

void Shell::handle_call(std::int64_t id, std::string name, nlohmann::json args) {
    // Which page is calling is asked anew on every call: the view may have
    // navigated since the last one.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    CallSource source{uri != nullptr && is_own_page_address(uri), settings_->label,
                      settings_->label};
    switch (authority_.check(name, source)) {
    case CallVerdict::Refused:
        answer(id, fail(refusal_text(name)));
        return;
    case CallVerdict::ShellOperation:
        answer(id, shell_operation(name, args));
        return;
    case CallVerdict::ApplicationCommand:
        break;
    }
    std::string called = name;
    bool handled =
        handler_ && handler_(app_, CommandCall{std::move(name), std::move(args), responder(id)});
    if (!handled)
        answer(id, fail(fmt::format("Command {} not found", called)));
}

Responder Shell::responder(std::int64_t id) {
    std::weak_ptr<Shell> weak = weak_from_this();
    return [weak, id, document = document_](Answer result) {
        post_to_main_loop([weak, id, document, result = std::move(result)] {
            // The page that asked is gone: its call number now belongs to another.
            if (auto shell = weak.lock(); shell && shell->document_ == document)
                shell->answer(id, result);
        });
    };
}

void Shell::on_new_document() {
    ++document_;
    listeners_.clear();
}

void Shell::call_relay(const char* body, GVariant* arguments) {
    if (view_ == nullptr) {
        g_variant_unref(g_variant_ref_sink(arguments));
        return;
    }
    // The value travels as an argument, never as script text.
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, arguments, relay_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            // A page that navigated away has no one left waiting.
            if (value != nullptr)
                g_object_unref(value);
            g_clear_error(&error);
        },
        nullptr);
}

void Shell::answer(std::int64_t id, const Answer& result) {
    std::string value =
        valid_utf8(result ? *result : compact_json(nlohmann::json(valid_utf8(result.error()))));
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    // Booleans do not cross as arguments; numbers do.
    g_variant_builder_add(&builder, "{sv}", "ok", g_variant_new_double(result ? 1.0 : 0.0));
    g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_string(value.c_str()));
    call_relay("__lumidropRelay.answer(id, ok, value);", g_variant_builder_end(&builder));
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    for (const auto& [event_id, listener] : listeners_) {
        if (listener.event != event)
            continue;
        nlohmann::json message = {
            {"handler", listener.handler},
            {"event", {{"event", listener.event}, {"id", event_id}, {"payload", payload}}}};
        std::string text = valid_utf8(compact_json(message));
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(text.c_str()));
        call_relay("__lumidropRelay.event(text);", g_variant_builder_end(&builder));
    }
}

Answer Shell::shell_operation(std::string_view name, const nlohmann::json& args) {
    auto text_arg = [&](const char* key) -> Result<std::string> {
        if (!args.is_object() || !args.contains(key))
            return fail(argument_error(key, name));
        if (!args[key].is_string())
            return fail(type_error(key, name, "a string"));
        return args[key].get<std::string>();
    };
    auto integer_arg = [&](const char* key) -> Result<std::int64_t> {
        if (!args.is_object() || !args.contains(key))
            return fail(argument_error(key, name));
        if (!args[key].is_number_integer())
            return fail(type_error(key, name, "an integer"));
        return args[key].get<std::int64_t>();
    };
    auto payload = [&]() {
        return args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    };
    auto boolean = [](bool value) -> Answer { return value ? "true" : "false"; };
    GtkWindow* window = window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
    if (window == nullptr)
        return fail("la fenêtre est fermée");
    int scale = gtk_widget_get_scale_factor(window_);
    auto size = [&](int width, int height) -> Answer {
        return compact_json(
            nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}});
    };
    GdkWindow* native = gtk_widget_get_window(window_);
    GdkWindowState state = native != nullptr ? gdk_window_get_state(native) : GdkWindowState(0);

    if (name == "shell:event|listen") {
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        auto handler = integer_arg("handler");
        if (!handler)
            return std::unexpected(handler.error());
        std::int64_t event_id = next_event_id_++;
        listeners_[event_id] = Listener{*event, *handler};
        return std::to_string(event_id);
    }
    if (name == "shell:event|unlisten") {
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        auto event_id = integer_arg("eventId");
        if (!event_id)
            return std::unexpected(event_id.error());
        if (auto found = listeners_.find(*event_id);
            found != listeners_.end() && found->second.event == *event)
            listeners_.erase(found);
        return "null";
    }
    if (name == "shell:event|emit") {
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        emit(*event, payload());
        return "null";
    }
    if (name == "shell:event|emit_to") {
        if (!args.is_object() || !args.contains("target"))
            return fail(argument_error("target", name));
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        const nlohmann::json& target = args["target"];
        std::string label =
            target.is_string() ? target.get<std::string>()
            : target.is_object() && target.contains("label") && target["label"].is_string()
                ? target["label"].get<std::string>()
                : std::string();
        if (label == settings_->label)
            emit(*event, payload());
        return "null";
    }
    if (name == "shell:window|start_dragging") {
        start_dragging();
        return "null";
    }
    if (name == "shell:window|internal_toggle_maximize") {
        // Acts only on a window whose size may change; ours may not.
        if (gtk_window_get_resizable(window) && settings_->maximizable) {
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
        return "null";
    }
    if (name == "shell:window|title")
        return compact_json(
            nlohmann::json(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
    if (name == "shell:window|inner_size") {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
        return size(allocation.width, allocation.height);
    }
    if (name == "shell:window|outer_size") {
        GdkRectangle frame{};
        if (native != nullptr)
            gdk_window_get_frame_extents(native, &frame);
        return size(frame.width, frame.height);
    }
    if (name == "shell:window|scale_factor")
        return compact_json(nlohmann::json(static_cast<double>(scale)));
    if (name == "shell:window|is_maximized")
        return boolean((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (name == "shell:window|is_resizable")
        return boolean(gtk_window_get_resizable(window));
    if (name == "shell:window|is_maximizable")
        return boolean(gtk_window_get_resizable(window) && settings_->maximizable);
    if (name == "shell:window|is_minimizable")
        return boolean(settings_->minimizable);
    if (name == "shell:window|is_closable")
        return boolean(gtk_window_get_deletable(window));
    if (name == "shell:window|is_decorated")
        return boolean(gtk_window_get_decorated(window));
    if (name == "shell:window|is_visible")
        return boolean(gtk_widget_get_visible(window_));
    if (name == "shell:app|name")
        return compact_json(nlohmann::json(std::string(context_.product_info.name)));
    if (name == "shell:app|version")
        return compact_json(nlohmann::json(format_version(context_.product_info.version)));
    if (name == "shell:app|identifier")
        return compact_json(nlohmann::json(context_.configuration.identifier));
    // Granted but not carried out would be a fault of the permission set.
    return fail(fmt::format("Command {} not found", name));
}

void Shell::start_dragging() {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr)
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

nlohmann::json Shell::position(int x, int y) const {
    int scale = view_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(view_)) : 1;
    return nlohmann::ordered_json{{"x", x * scale}, {"y", y * scale}};
}

gboolean Shell::on_drag_motion(GdkDragContext* context, int x, int y, guint time) {
    if (drag_.context != context) {
        drag_ = FileDrag{};
        drag_.context = context;
    }
    drag_.leave_pending = false;
    drag_.x = x;
    drag_.y = y;
    if (!drag_.entered) {
        drag_.entered = true;
        // The enter event carries the paths: ask for them once per drag.
        gtk_drag_get_data(GTK_WIDGET(view_), context,
                          gdk_atom_intern_static_string(uri_list_target), time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void Shell::on_drag_leave(GdkDragContext* context) {
    if (drag_.context != context || !drag_.entered)
        return;
    // GTK reports a leave just before every drop; only a leave that no drop
    // follows at once reaches the page.
    drag_.leave_pending = true;
    std::weak_ptr<Shell> weak = weak_from_this();
    post_to_main_loop([weak] {
        if (auto shell = weak.lock())
            shell->finish_leave();
    });
}

void Shell::finish_leave() {
    if (!drag_.leave_pending || drag_.dropping)
        return;
    drag_ = FileDrag{};
    emit("shell://drag-leave", nullptr);
}

gboolean Shell::on_drag_drop(GdkDragContext* context, int x, int y, guint time) {
    if (drag_.context != context) {
        drag_ = FileDrag{};
        drag_.context = context;
        drag_.entered = true;
    }
    drag_.leave_pending = false;
    drag_.dropping = true;
    drag_.x = x;
    drag_.y = y;
    drag_.time = time;
    gtk_drag_get_data(GTK_WIDGET(view_), context, gdk_atom_intern_static_string(uri_list_target),
                      time);
    return TRUE;
}

void Shell::on_drag_data(GdkDragContext* context, int x, int y, GtkSelectionData* data,
                         guint time) {
    std::vector<std::string> paths;
    if (data != nullptr && gtk_selection_data_get_length(data) >= 0) {
        StrvPtr uris(gtk_selection_data_get_uris(data));
        for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
            GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            if (path)
                paths.emplace_back(path.get());
        }
    }
    if (drag_.context != context)
        return;
    nlohmann::json path_list(paths);
    if (drag_.dropping) {
        gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
        drag_ = FileDrag{};
        emit("shell://drag-drop",
             nlohmann::ordered_json{{"paths", path_list}, {"position", position(x, y)}});
        return;
    }
    drag_.paths = std::move(paths);
    emit("shell://drag-enter",
         nlohmann::ordered_json{{"paths", path_list}, {"position", position(drag_.x, drag_.y)}});
}

} // namespace

void post_to_main_loop(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> run_shell(AppContext context, StartupHook on_start, CommandHandler handler,
                       std::shared_ptr<const AppHandle> app, ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr))
        return fail("impossible d'ouvrir l'affichage (aucun serveur graphique n'est joignable)");
    auto shell = std::make_shared<Shell>(std::move(context), std::move(handler), app, options);
    if (on_start)
        on_start(*app);
    if (auto opened = shell->open(); !opened)
        return opened;
    gtk_main();
    return {};
}

} // namespace lumidrop::shell
