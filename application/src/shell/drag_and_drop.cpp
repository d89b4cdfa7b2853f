#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "shell/callback_guard.hpp"
#include "shell/shell_window.hpp"

namespace lumidrop::shell {

void Shell::connect_drag_and_drop() {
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

nlohmann::json Shell::page_paths(const std::vector<std::string>& paths) {
    auto texts = nlohmann::json::array();
    for (const std::string& path : paths) {
        std::string text = valid_utf8(path);
        // The page holds text only; the path's own bytes wait here for the
        // page to hand that text back. The latest drop of a text wins.
        if (text != path)
            dropped_paths_[text] = path;
        else
            dropped_paths_.erase(text);
        texts.push_back(std::move(text));
    }
    return texts;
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
    if (drag_.dropping) {
        gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
        drag_ = FileDrag{};
        deliver_drop(HeldDrop{std::move(paths), position(x, y)});
        return;
    }
    emit("shell://drag-enter", nlohmann::ordered_json{{"paths", page_paths(paths)},
                                                      {"position", position(drag_.x, drag_.y)}});
}

// The window shows before its page has loaded, and a reload leaves it without
// listeners for a moment: a drop that no page listens to yet waits for the
// page's first listener rather than being lost. The latest such drop wins.
void Shell::deliver_drop(HeldDrop drop) {
    const bool heard = std::ranges::any_of(
        listeners_, [](const auto& entry) { return entry.second.event == drop_event; });
    if (!heard) {
        held_drop_ = std::move(drop);
        return;
    }
    emit(drop_event,
         nlohmann::ordered_json{{"paths", page_paths(drop.paths)}, {"position", drop.position}});
}

void Shell::on_listen(std::string_view event) {
    if (event != drop_event || !held_drop_)
        return;
    HeldDrop drop = std::move(*held_drop_);
    held_drop_.reset();
    deliver_drop(std::move(drop));
}

} // namespace lumidrop::shell
