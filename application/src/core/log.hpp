#pragma once

#include <filesystem>
#include <string_view>

namespace lumidrop {

// Sets the path of app.log once for the life of the process; later calls
// leave the first value in place. Logging is off until then.
void set_log_path(const std::filesystem::path& path);

// Appends "[YYYY-MM-DD HH:MM:SS.mmm] message\n" with a single write, so lines
// from concurrent commands never mix. Every failure is silent.
// Any thread may call it.
void log_line(std::string_view message);

// Turns logging off again, as at process start, so that tests can run the
// set-once rule more than once in one process. The program never calls it;
// no other thread may log meanwhile.
void reset_log_path_for_tests();

} // namespace lumidrop
