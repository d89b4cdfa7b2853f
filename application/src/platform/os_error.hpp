#pragma once

#include <string>
#include <system_error>

namespace lumidrop::platform {

// "{system message} (os error {code})", the way every file, folder and
// browser failure is described to the user.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

} // namespace lumidrop::platform
