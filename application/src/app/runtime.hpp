#pragma once

#include <functional>

namespace lumidrop {

// Runs the task on a worker thread of the process-wide pool, made on first
// use. Nothing caps how many tasks run at once, nothing tracks or cancels one.
void spawn_task(std::function<void()> task);

// Ends the process with `status` at once, whatever tasks still run. The C
// streams are flushed; no exit handler and no static destructor runs, since
// the libraries' own clean-up (OpenSSL's, libcurl's) would tear their state
// down under a task that is still using it. A task cut off this way leaves
// what a failed one leaves.
[[noreturn]] void end_process(int status);

} // namespace lumidrop
