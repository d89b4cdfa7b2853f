// The baseline: a bare WebKitGTK window of the same size that loads the same
// page files straight from the page folder, with the same rendering policy,
// and prints "loaded" when the page has loaded. A file dropped on it is read
// and handed to the page's drop zone as a data URL by the simplest path: one
// argument of one function call.
//
//   bench_bare_window /path/to/src/index.html

#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void show_preview(WebKitWebView* view, const char* uri) {
    // Any failure to map the URI to a path or read the file drops the preview silently.
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    gchar* bytes = nullptr;
    gsize length = 0;
    if (path == nullptr || !g_file_get_contents(path, &bytes, &length, nullptr)) {
        g_free(path);
        return;
    }
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes), length);
    // The data URL always says JPEG, whatever the file holds, and carries the whole file
    // base64-encoded, so a 3 MiB file becomes about 4 MiB of text.
    std::string url = std::string("data:image/jpeg;base64,") + base64;
    g_free(base64);
    g_free(bytes);
    g_free(path);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Each key of the dictionary becomes a parameter of the function body, so the script below can
    // use url by name.
    g_variant_builder_add(&builder, "{sv}", "url", g_variant_new_string(url.c_str()));
    // The call neither takes a reference to its arguments nor sinks them.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    // A length of -1 takes the body as nul-terminated; with no world, cancellable or callback, the
    // result is never read.
    webkit_web_view_call_async_javascript_function(
        view,
        "const zone = document.getElementById('dropzone');"
        "zone.style.backgroundImage = 'url(\"' + url + '\")';"
        "zone.classList.add('has-image');",
        -1, arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
}

} // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for a wrong argument count, 101 when GTK finds no display.
    if (argc != 2)
        return 2;
    if (!gtk_init_check(nullptr, nullptr))
        return 101;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    // The view keeps its own reference to the settings, so ours can go at once.
    g_object_unref(settings);
    // The same 360 x 472 size the program's page is given.
    gtk_widget_set_size_request(view, 360, 472);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::printf("loaded\n");
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);

    // Drops stay with us, as in the program: WebKit never opens the file.
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 1};
    // With no default behaviour, every step of the drop is done by hand in the handlers below.
    gtk_drag_dest_set(view, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int, int,
                                    guint time, gpointer) -> gboolean {
                         // Stopping the emission keeps WebKit's own drag handling from running
                         // after ours.
                         g_signal_stop_emission_by_name(widget, "drag-motion");
                         gdk_drag_status(context, GDK_ACTION_COPY, time);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "drag-leave",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer) {
                         g_signal_stop_emission_by_name(widget, "drag-leave");
                     }),
                     nullptr);
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int, int,
                                    guint time, gpointer) -> gboolean {
                         g_signal_stop_emission_by_name(widget, "drag-drop");
                         // The file list arrives later, in drag-data-received.
                         gtk_drag_get_data(widget, context,
                                           gdk_atom_intern_static_string("text/uri-list"), time);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int, int,
                                    GtkSelectionData* data, guint, guint time, gpointer) {
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         gchar** uris = gtk_selection_data_get_uris(data);
                         // The drop succeeds when the selection held a URI list, and nothing is
                         // deleted at the source.
                         gtk_drag_finish(context, uris != nullptr ? TRUE : FALSE, FALSE, time);
                         // Only the first dropped file is shown.
                         if (uris != nullptr && uris[0] != nullptr)
                             show_preview(WEBKIT_WEB_VIEW(widget), uris[0]);
                         g_strfreev(uris);
                     }),
                     nullptr);

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The page is loaded as a file URI, so its relative references resolve from its own folder.
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
