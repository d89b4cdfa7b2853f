#pragma once

#include <chrono>
#include <string>

namespace lumidrop::platform {

// "YYYY-MM-DD HH:MM:SS.mmm" in the machine's local time zone, the
// milliseconds cut rather than rounded.
std::string local_time_with_millis(std::chrono::system_clock::time_point when);

} // namespace lumidrop::platform
