#pragma once

#include <string>

#include "base/result.hpp"

namespace lumidrop::platform {

// Hands the address, unchanged and as one argument, to the desktop's default
// handler. The error is the system's description of the failure.
Result<void> open_in_default_browser(const std::string& url);

} // namespace lumidrop::platform
