// Where the vault's workers stand against the event loop when both want a core. Each
// system has its own file (thread_priority_<system>.cpp); where there is none, threads keep
// the priority they were made with.
#pragma once

namespace ostrel {

// Puts the calling thread a step below the process's normal priority, the event loop's;
// calling it again leaves the thread where the first call put it.
//
// The vault's workers open, merge and free thousands of rows while the window draws what
// they made. With every core busy and all at one priority, the loop waited its turn behind
// them for a scheduler slice (tens of milliseconds on a busy machine) in the middle of a
// fade. A step down lets the loop take a core as soon as it wakes; the workers still have
// every core the loop leaves idle, which is nearly all of them.
//
// There is no way back up without a right the program does not have, and a new thread
// starts where the thread that made it stood: a thread placed here starts no job on
// another pool, whose threads it would make below the loop too.
void placeThisThreadBelowTheLoop();

}  // namespace ostrel
