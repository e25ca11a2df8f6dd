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

// What is done with a stretch once it holds only zeroes: handed the stretch, it may give
// its pages back to the system (the application's dropStackPages).
using WipedStretch = void (*)(void* from, std::size_t size) noexcept;

// Zero-fills the stretch of the calling thread's stack just below the caller's frame. A
// worker's stack keeps what its last jobs spilled there (a field's text, a key's JSON, a
// typed password on its way into the key derivation) for as long as the thread lives,
// since later jobs rarely reach as deep; nothing else ever overwrites it. `then`, when
// given, is handed the zero-filled stretch (which lies in this call's own frame, below the
// caller's) before the call returns.
#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
inline void wipeStackBelow(WipedStretch then = nullptr) noexcept {
    unsigned char area[kStackWipeBytes];
    detail::zeroBytes(area, 0, sizeof area);
    if (then != nullptr) then(area, sizeof area);
}

// Wipes the stack below its own frame when it goes: made first thing in a job that
// handles secrets, it clears everything the job's calls left there, on whichever thread
// ran it, however it ends.
class StackWipe {
public:
    explicit StackWipe(WipedStretch then = nullptr) noexcept : m_then(then) {}
    StackWipe(const StackWipe&) = delete;
    StackWipe& operator=(const StackWipe&) = delete;
    ~StackWipe() { wipeStackBelow(m_then); }

private:
    WipedStretch m_then;
};

}  // namespace ostrel
