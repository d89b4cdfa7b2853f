#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace lumidrop::platform {

inline constexpr const char* application_identifier = "com.marrowick.lumidrop";

// The per-user configuration folder joined with the application identifier,
// resolved afresh on every call. Fails with "unknown path" when the user's
// configuration root cannot be found.
Result<std::filesystem::path> config_dir();

} // namespace lumidrop::platform
