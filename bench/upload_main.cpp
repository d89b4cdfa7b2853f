// One upload through the upload command, from the detection to the
// representation: bench_upload BASE_URL LOGIN PASSWORD FILE IDNO
// Prints the wall time of the command and the growth of the resident set
// from just before the command to its peak.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/server_commands.hpp"
#include "core/app_handle.hpp"

#include "proc_status.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: bench_upload BASE_URL LOGIN PASSWORD FILE IDNO\n";
        return 2;
    }
    lumidrop::Settings settings;
    settings.url = argv[1];
    settings.login = argv[2];
    settings.password = argv[3];
    lumidrop::PlatformAppHandle app;
    auto load = [&](const lumidrop::AppHandle&) -> lumidrop::Result<lumidrop::Settings> {
        return settings;
    };

    const long rss_before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    auto result = lumidrop::upload_file(app, argv[4], argv[5], load);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long peak = status_kib("VmHWM");
    if (!result) {
        std::cerr << result.error() << "\n";
        return 1;
    }
    std::printf("wall_ms=%.1f peak_growth_kib=%ld representation_id=%lld\n",
                std::chrono::duration<double, std::milli>(elapsed).count(), peak - rss_before,
                static_cast<long long>(result->representation_id));
    return 0;
}
