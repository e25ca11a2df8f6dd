#pragma once

namespace ostrel::host {

// Gives a process started without a console one of its own, with standard output and
// standard error writing to it: for a developer who starts the program under a debugger.
void OpenDebugConsole();

}  // namespace ostrel::host
