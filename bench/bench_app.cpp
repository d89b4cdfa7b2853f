// The program's start, as run() does it, with one addition: it prints
// "loaded" when the page has loaded, so the benchmark can time it.

#include <cstdio>
#include <memory>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/embedded.hpp"
#include "shell/context_thread.hpp"
#include "shell/shell.hpp"

int main() {
    auto context = lumidrop::shell::build_context_on_thread(lumidrop::embedded_asset_table());
    if (!context)
        return 101;
    lumidrop::shell::ShellOptions options;
    options.on_page_loaded = [] {
        std::printf("loaded\n");
        std::fflush(stdout);
    };
    auto started = lumidrop::shell::run_shell(
        std::move(*context), [](const lumidrop::AppHandle& app) { lumidrop::open_app_log(app); },
        [](std::shared_ptr<const lumidrop::AppHandle> app, lumidrop::CommandCall call) {
            return lumidrop::dispatch_command(std::move(app), std::move(call));
        },
        std::make_shared<lumidrop::PlatformAppHandle>(), options);
    return started ? 0 : 101;
}
