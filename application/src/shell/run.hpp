#pragma once

namespace lumidrop {

// The process's start: builds the application context on its own thread and
// runs the shell until the main window closes. Ends the process with exit
// code 101 when start-up fails.
void run();

} // namespace lumidrop
