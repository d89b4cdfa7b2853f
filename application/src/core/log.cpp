#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <string>

#include "platform/append_file.hpp"
#include "platform/local_time.hpp"

namespace lumidrop {

namespace {

// Set once and never freed: readers see either null or the final path.
std::atomic<const std::filesystem::path*> g_log_path{nullptr};

} // namespace

void set_log_path(const std::filesystem::path& path) {
    auto* fresh = new std::filesystem::path(path);
    const std::filesystem::path* expected = nullptr;
    if (!g_log_path.compare_exchange_strong(expected, fresh))
        delete fresh;
}

void reset_log_path_for_tests() {
    delete g_log_path.exchange(nullptr);
}

void log_line(std::string_view message) {
    const std::filesystem::path* path = g_log_path.load();
    if (path == nullptr)
        return;
    auto stamp = platform::local_time_with_millis(std::chrono::system_clock::now());
    // A lost line is acceptable; a log that stops the program is not.
    platform::append_with_one_write(*path, fmt::format("[{}] {}\n", stamp, message));
}

} // namespace lumidrop
