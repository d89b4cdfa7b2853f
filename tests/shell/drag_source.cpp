// A tiny window that offers files as text/uri-list when dragged from, the
// way a file manager does; the drop tests drive it with xdotool.
//
//   lumidrop_drag_source X Y FILE...
//
// Prints "ready X Y WIDTH HEIGHT" (root coordinates of the area to press)
// once the window is on screen. For each drag it prints "begun", then
// "accepted" when the window under the pointer first takes the drag, and at
// its end "failed RESULT" (a GtkDragResult) before "ended" when no drop
// happened.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> list;
    for (auto& uri : g_uris)
        list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    say("begun");
    g_signal_connect(context, "action-changed",
                     G_CALLBACK(+[](GdkDragContext*, GdkDragAction action, gpointer) {
                         if (action != 0)
                             say("accepted");
                     }),
                     nullptr);
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::printf("failed %d\n", static_cast<int>(result));
    std::fflush(stdout);
    return FALSE;
}

gboolean report_ready(gpointer widget) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(widget)), &x, &y);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(widget), &allocation);
    std::printf("ready %d %d %d %d\n", x + allocation.x, y + allocation.y, allocation.width,
                allocation.height);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lumidrop_drag_source X Y FILE-OR-FILE-URI...\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    for (int i = 3; i < argc; ++i) {
        // A file URI is offered as it is: a test can name bytes that are not
        // UTF-8 that way.
        gchar* uri = g_str_has_prefix(argv[i], "file://")
                         ? g_strdup(argv[i])
                         : g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri == nullptr) {
            std::fprintf(stderr, "not an absolute path: %s\n", argv[i]);
            return 2;
        }
        g_uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* area = gtk_event_box_new();
    gtk_widget_set_size_request(area, 120, 120);
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
    g_signal_connect(area, "drag-end",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("ended"); }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(window, "map-event", G_CALLBACK(+[](gpointer widget) -> gboolean {
                                 g_timeout_add(100, report_ready, widget);
                                 return FALSE;
                             }),
                             area);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
