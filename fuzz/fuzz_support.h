#pragma once

// Small helpers shared by the fuzz targets (a header, so the glob of fuzz/*.cpp skips it).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/primitives/bytes.h"

namespace ostrel::fuzz {

inline ByteView bytesOf(const std::uint8_t* data, std::size_t size) { return ByteView(data, size); }

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

namespace detail {
template <typename... Allowed>
struct Only {
    template <typename Read>
    static void run(Read& read) {
        read();
    }
};
template <typename First, typename... Rest>
struct Only<First, Rest...> {
    template <typename Read>
    static void run(Read& read) {
        try {
            Only<Rest...>::run(read);
        } catch (const First&) {
        }
    }
};
}  // namespace detail

// Runs `read` and lets through only the failures a reader of that input may report: any
// other exception escapes and libFuzzer reports it, as it reports every crash.
template <typename... Allowed, typename Read>
void expectOnly(Read&& read) {
    detail::Only<Allowed...>::run(read);
}

// A condition that must hold for every input: a broken one aborts, so libFuzzer keeps the input.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace ostrel::fuzz
