#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumidrop::testing {

// A private folder that lives as long as the test process and is removed when
// it exits. It holds what a library fixes once per process (the log path,
// GIO's view of the desktop), which every test of an executable then shares.
inline std::filesystem::path make_process_folder(const std::string& prefix) {
    // Never destroyed: the clean-up runs at exit, after the statics made
    // before it are gone.
    static auto& lock = *new std::mutex;
    static auto& folders = *new std::vector<std::filesystem::path>;
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    std::lock_guard guard(lock);
    if (folders.empty())
        std::atexit([] {
            std::error_code ignored;
            for (const auto& folder : folders)
                std::filesystem::remove_all(folder, ignored);
        });
    folders.emplace_back(pattern);
    return pattern;
}

} // namespace lumidrop::testing
