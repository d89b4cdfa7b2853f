#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace lumidrop {

// What the shell hands to the commands that need the configuration folder.
// Any thread may call it; implementations hold no mutable state.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual Result<std::filesystem::path> config_dir() const = 0;
};

// The handle of the running program: the platform's configuration folder.
class PlatformAppHandle final : public AppHandle {
public:
    Result<std::filesystem::path> config_dir() const override;
};

} // namespace lumidrop
