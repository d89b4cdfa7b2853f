#pragma once

#include <functional>
#include <memory>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace lumidrop::shell {

// Called once on the main thread as the shell starts.
using StartupHook = std::function<void(const AppHandle&)>;

// Gets every admitted application command on the main thread; yields false
// when it does not know the name.
using CommandHandler = std::function<bool(std::shared_ptr<const AppHandle>, CommandCall)>;

struct ShellOptions {
    // The test host only: lets a WebDriver session drive the window. The
    // program itself never allows automation.
    bool automation = false;
    // The test host only: lets the driver open pages of other origins, which
    // the bridge must refuse.
    bool allow_foreign_pages = false;
    // The benchmark only: told once the page has loaded.
    std::function<void()> on_page_loaded;
};

// Opens the windows that the context describes and serves the page until the
// main window is closed. Fails, before any window exists, when GTK cannot
// start (no display).
Result<void> run_shell(AppContext context, StartupHook on_start, CommandHandler handler,
                       std::shared_ptr<const AppHandle> app, ShellOptions options = {});

// Runs the task on the main loop, later, whatever thread calls it. The one
// way by which work of other threads reaches the window.
void post_to_main_loop(std::function<void()> task);

} // namespace lumidrop::shell
