/*
 * Carries out the page calls that the authority classes as shell operations, chosen by name: event
 * listener bookkeeping and emission, window dragging and maximizing, window queries and
 * application facts. Each branch returns an Answer holding JSON text, or an error text built by
 * the argument helpers. Listeners stored here are the ones emit walks, and on_new_document clears
 * them without resetting next_event_id_, so event ids keep growing across documents.
 */
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/records.hpp"
#include "shell/shell_window.hpp"

namespace lumidrop::shell {

namespace {

// For key event of shell:event|listen this gives "invalid args `event` for command
// `shell:event|listen`: command shell:event|listen missing required key event".
std::string argument_error(std::string_view key, std::string_view command) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, command, command, key);
}

std::string type_error(std::string_view key, std::string_view command, std::string_view expected) {
    return fmt::format("invalid args `{}` for command `{}`: invalid type, expected {}", key,
                       command, expected);
}

// Version 1.2.3 with pre-release rc.1 and build 7 reads 1.2.3-rc.1+7; an empty part is left out
// with its separator.
std::string format_version(const SemanticVersion& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty())
        text += "-" + version.pre_release;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

} // namespace

Answer Shell::shell_operation(std::string_view name, const nlohmann::json& args) {
    // Checks run object, then presence, then type, so args that are not an object report the key
    // as missing.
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
    // An absent payload is sent as JSON null.
    auto payload = [&]() {
        return args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    };
    // The texts are JSON literals, as every Answer is JSON text.
    auto boolean = [](bool value) -> Answer { return value ? "true" : "false"; };
    GtkWindow* window = window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
    // This check comes before every branch, the event ones included, so all of them fail once the
    // window is gone.
    if (window == nullptr)
        return fail("la fenêtre est fermée");
    // Sizes are scaled to device pixels: an 800 by 600 allocation at scale 2 gives
    // {"width":1600,"height":1200}, width first since the JSON is ordered.
    int scale = gtk_widget_get_scale_factor(window_);
    auto size = [&](int width, int height) -> Answer {
        return compact_json(
            nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}});
    };
    GdkWindow* native = gtk_widget_get_window(window_);
    // With no native window the state is empty, so is_maximized answers false.
    GdkWindowState state = native != nullptr ? gdk_window_get_state(native) : GdkWindowState(0);

    if (name == "shell:event|listen") {
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        auto handler = integer_arg("handler");
        if (!handler)
            return std::unexpected(handler.error());
        // The id goes back as decimal text, a JSON number the page later passes as eventId.
        std::int64_t event_id = next_event_id_++;
        listeners_[event_id] = Listener{*event, *handler};
        on_listen(*event);
        return std::to_string(event_id);
    }
    if (name == "shell:event|unlisten") {
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        auto event_id = integer_arg("eventId");
        if (!event_id)
            return std::unexpected(event_id.error());
        // Removes only when the id and the event name both match; an unknown pair still answers
        // null, not an error.
        if (auto found = listeners_.find(*event_id);
            found != listeners_.end() && found->second.event == *event)
            listeners_.erase(found);
        return "null";
    }
    if (name == "shell:event|emit") {
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        // Reaches every listener of this event name on the current document.
        emit(*event, payload());
        return "null";
    }
    if (name == "shell:event|emit_to") {
        // The target is checked before the event, so a missing target is reported first.
        if (!args.is_object() || !args.contains("target"))
            return fail(argument_error("target", name));
        auto event = text_arg("event");
        if (!event)
            return std::unexpected(event.error());
        const nlohmann::json& target = args["target"];
        // A string target is the label itself, an object gives its label field, and anything else
        // becomes an empty label.
        std::string label =
            target.is_string() ? target.get<std::string>()
            : target.is_object() && target.contains("label") && target["label"].is_string()
                ? target["label"].get<std::string>()
                : std::string();
        // Emits only when the label names this window; any other label answers null without
        // emitting.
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
    // A window without a title answers the JSON empty string.
    if (name == "shell:window|title")
        return compact_json(
            nlohmann::json(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
    if (name == "shell:window|inner_size") {
        GtkAllocation allocation{};
        // The inner size is the web view's allocation, not the window's.
        gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
        return size(allocation.width, allocation.height);
    }
    if (name == "shell:window|outer_size") {
        GdkRectangle frame{};
        // Without a native window the frame stays zero and the answer is 0 by 0.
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
    // Matches the condition under which internal_toggle_maximize acts.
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

// Starts a window move from where the pointer is now; returns silently when there is no native
// window, seat or pointer.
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
    // The position is in root coordinates, which gtk_window_begin_move_drag expects.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // No input event is at hand here, so the current time stands for the event timestamp.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

} // namespace lumidrop::shell
