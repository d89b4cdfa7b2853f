/*
 * Finds the per-user configuration folder on Linux: XDG_CONFIG_HOME if absolute, otherwise
 * HOME/.config, with the application identifier appended.
 */
#include "platform/config_dir.hpp"

#include <cstdlib>

namespace lumidrop::platform {

namespace {

// An unset, empty or relative value gives an empty path, so callers need only test for emptiness.
std::filesystem::path absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path{};
}

} // namespace

Result<std::filesystem::path> config_dir() {
    // XDG: a relative value is invalid and must be ignored.
    std::filesystem::path root = absolute_from_env("XDG_CONFIG_HOME");
    if (root.empty()) {
        std::filesystem::path home = absolute_from_env("HOME");
        // For example, HOME=/home/u with no usable XDG_CONFIG_HOME gives
        // /home/u/.config/com.marrowick.lumidrop.
        if (!home.empty())
            root = home / ".config";
    }
    if (root.empty())
        return fail("unknown path");
    return root / application_identifier;
}

} // namespace lumidrop::platform
