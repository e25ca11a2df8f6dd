#pragma once

namespace ostrel {

// Lets the system's requests to end the program quit the event loop the normal way, so an
// open vault is locked and its keys destroyed before the process exits: SIGINT and SIGTERM
// on Unix, Ctrl+C and the console's close, log-off and shut-down notices on Windows. The
// first call installs the handlers; later calls do nothing. Each system has its own file.
void quitOnTerminationRequests();

}  // namespace ostrel
