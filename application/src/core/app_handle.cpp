/*
 * Forwards the configuration folder lookup to the platform layer unchanged.
 */
#include "core/app_handle.hpp"

#include "platform/config_dir.hpp"

namespace lumidrop {

Result<std::filesystem::path> PlatformAppHandle::config_dir() const {
    return platform::config_dir();
}

} // namespace lumidrop
