#pragma once

#include "app/app_context.hpp"
#include "base/result.hpp"

namespace lumidrop::shell {

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Builds the AppContext on a thread of its own with an 8 MiB stack and waits
// for it. Fails when the thread cannot be made or the context cannot be built.
Result<AppContext> build_context_on_thread(AssetTable assets);

} // namespace lumidrop::shell
