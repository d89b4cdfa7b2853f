#pragma once

namespace lumidrop {

// The process's start: builds the application context on its own thread and
// runs the shell until the main window closes, then ends the process with
// exit code 0, whatever command still runs. Ends it with exit code 101 when
// start-up fails.
[[noreturn]] void run();

} // namespace lumidrop
