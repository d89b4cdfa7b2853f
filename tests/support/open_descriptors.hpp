#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

namespace lumidrop::testing {

// The descriptors that this process holds, each with what it refers to, as
// /proc/self/fd lists them; the listing's own descriptor is left out.
inline std::map<int, std::string> open_descriptors() {
    const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::map<int, std::string> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target != listing)
            open.emplace(std::stoi(entry.path().filename().string()), target.string());
    }
    return open;
}

} // namespace lumidrop::testing
