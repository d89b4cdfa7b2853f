/*
 * Formats a time point as local "YYYY-MM-DD HH:MM:SS.mmm" text.
 */
#include "platform/local_time.hpp"

#include <ctime>
#include <fmt/format.h>

namespace lumidrop::platform {

std::string local_time_with_millis(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    auto millis = since_epoch.count() % 1000;
    std::time_t seconds = system_clock::to_time_t(when);
    // Before the epoch the remainder is negative: -1500 ms gives -500, which becomes 500 with the
    // second moved back one.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    // The 19 characters of the date and time fit with room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:03}", text, millis);
}

} // namespace lumidrop::platform
