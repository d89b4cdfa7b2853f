#pragma once

#include <string>

#include "base/result.hpp"

namespace lumidrop {

// Opens an http(s) address in the default browser.
Result<void> open_url(const std::string& url);

} // namespace lumidrop
