#include "shell/run.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/embedded.hpp"
#include "shell/context_thread.hpp"
#include "shell/shell.hpp"

namespace lumidrop {

namespace {

// Standard error is often closed or full for a windowed program: the write
// may fail, and the exit status alone still tells the outcome.
[[noreturn]] void end_start_up(const std::string& message) {
    const std::string line = message + '\n';
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
    end_process(101);
}

} // namespace

void run() {
    shell::StartupHook on_start = [](const AppHandle& app) { open_app_log(app); };
    shell::CommandHandler handler = [](std::shared_ptr<const AppHandle> app, CommandCall call) {
        return dispatch_command(std::move(app), std::move(call));
    };
    AssetTable assets = embedded_asset_table();
    auto context = shell::build_context_on_thread(std::move(assets));
    if (!context)
        end_start_up(context.error());
    auto started = shell::run_shell(std::move(*context), std::move(on_start), std::move(handler),
                                    std::make_shared<PlatformAppHandle>());
    if (!started)
        end_start_up(fmt::format("Le lancement de l'application a échoué : {}", started.error()));
    // The window is gone, but a command may still be running on a worker.
    end_process(0);
}

} // namespace lumidrop
