#pragma once

namespace ostrel {

// The application's entry: builds the root view and runs the event loop until the
// window closes. Returns the process exit code.
int appMain(int argc, char** argv);

}  // namespace ostrel
