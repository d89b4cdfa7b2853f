/*
 * Starts the GTK shell and lets any thread queue work onto its main loop. post_to_main_loop boxes
 * a task on the heap and runs it once from an idle source. run_shell initialises GTK, opens the
 * Shell, runs the startup hook and then blocks in gtk_main until the loop quits.
 */
#include "shell/shell.hpp"

#include <memory>
#include <utility>

#include <gtk/gtk.h>

#include "shell/callback_guard.hpp"
#include "shell/shell_window.hpp"

namespace lumidrop::shell {

void post_to_main_loop(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // Returning G_SOURCE_REMOVE runs the task once; the destroy notify then deletes the box.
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
    // Held by shared_ptr because responder takes weak_from_this, which needs shared ownership.
    auto shell = std::make_shared<Shell>(std::move(context), std::move(handler), app, options);
    if (auto opened = shell->open(); !opened)
        return opened;
    // The window is open when the hook runs.
    if (on_start)
        on_start(*app);
    gtk_main();
    return {};
}

} // namespace lumidrop::shell
