// A benchmark that runs the whole program (its LAN beacon sweeps the local network, its
// listener takes a port) gives it a network of its own first, as the tests do with theirs.
#pragma once

namespace ostrel::bench {

// Moves this process into a network namespace of its own, holding only a loopback
// interface that is down: nothing the program sends leaves the machine. Call it before any
// thread starts (a user namespace, needed without root, refuses a threaded process). False
// when no namespace could be made; the caller then does not start the program.
bool isolateNetwork();

}  // namespace ostrel::bench
