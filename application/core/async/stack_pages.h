// Handing the pages of a wiped stretch of stack back to the system. Each system with a way
// to do it has its own file (stack_pages_<system>.cpp); elsewhere the pages stay.
#pragma once

#include <cstddef>

namespace ostrel {

// Gives the whole pages inside [from, from + size) back to the system, which maps a fresh
// zero page there when the stretch is next touched. Only for a stretch of the calling
// thread's stack that no live frame uses and that holds nothing worth keeping: the area
// wipeStackBelow has just zero-filled, which it hands here (wipeStackBelow(&dropStackPages)).
//
// A wipe reaches 64 KiB below the frame that asks for it, far deeper than most jobs, and
// the zeroes it writes there stayed resident for as long as the thread lived: every worker
// of the four pools kept 64 KiB it never used, about 1.1 MB over an unlocked program's
// threads.
void dropStackPages(void* from, std::size_t size) noexcept;

}  // namespace ostrel
