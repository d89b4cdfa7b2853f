#pragma once

#include <functional>

namespace lumidrop {

// Runs the task on a worker thread of the process-wide pool, made on first
// use. Nothing caps how many tasks run at once, nothing tracks or cancels one.
void spawn_task(std::function<void()> task);

} // namespace lumidrop
