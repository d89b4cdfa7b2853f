#pragma once

#include <string>
#include <string_view>

namespace lumidrop {

// Each character outside the kept set, whatever its length in bytes, becomes one "_".
std::string sanitize_file_name(std::string_view name);
std::string sanitize_login(std::string_view login);

} // namespace lumidrop
