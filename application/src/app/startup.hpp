#pragma once

#include "core/app_handle.hpp"

namespace lumidrop {

// The start-up hook: resolves and creates the configuration folder, fixes the
// log path and logs the start line. Always succeeds; failures only turn logging off.
void open_app_log(const AppHandle& app);

} // namespace lumidrop
