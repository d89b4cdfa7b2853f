#include "app/startup.hpp"

#include <system_error>

#include "core/log.hpp"

namespace lumidrop {

void open_app_log(const AppHandle& app) {
    // Start-up never fails because of the log: without a folder the window
    // still opens and the settings commands report the problem themselves.
    auto dir = app.config_dir();
    if (!dir)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);
    // Set even when the folder could not be made: lines come back as soon as
    // the settings store creates it.
    set_log_path(*dir / "app.log");
    log_line("--- démarrage de l'application ---");
}

} // namespace lumidrop
