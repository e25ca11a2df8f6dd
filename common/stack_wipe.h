// Zero-filling what a piece of work left on its thread's stack.
#pragma once

#include <cstddef>
#include <cstring>

namespace ostrel {

// How far below the caller's frame a stack is zero-filled: deeper than decoding a node,
// deriving a key or sealing a payload ever reaches.
inline constexpr std::size_t kStackWipeBytes = std::size_t{64} * 1024;

namespace detail {

// Called through a volatile pointer, so that the compiler cannot prove the zeroes are
// never read and leave them out.
inline void* (*const volatile zeroBytes)(void*, int, std::size_t) = std::memset;

}  // namespace detail

// Zero-fills the stretch of the calling thread's stack just below the caller's frame. A
// worker's stack keeps what its last jobs spilled there (a field's text, a key's JSON, a
// typed password on its way into the key derivation) for as long as the thread lives,
// since later jobs rarely reach as deep; nothing else ever overwrites it.
#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
inline void wipeStackBelow() noexcept {
    unsigned char area[kStackWipeBytes];
    detail::zeroBytes(area, 0, sizeof area);
}

// Wipes the stack below its own frame when it goes: made first thing in a job that
// handles secrets, it clears everything the job's calls left there, on whichever thread
// ran it, however it ends.
class StackWipe {
public:
    StackWipe() = default;
    StackWipe(const StackWipe&) = delete;
    StackWipe& operator=(const StackWipe&) = delete;
    ~StackWipe() { wipeStackBelow(); }
};

}  // namespace ostrel
