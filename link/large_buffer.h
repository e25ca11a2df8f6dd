#pragma once

#include <cstddef>

namespace ostrel::link {

// A transfer writes tens of MiB into buffers fresh from the system; taken a small page at
// a time, the faults cost more than the copying and the crypto together. Buffers of at
// least kLargeBufferBytes are asked for large pages where the system offers them (a
// hint: nothing changes where it does not).
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

void adviseLargePages(void* data, std::size_t size) noexcept;

// Reserves room for n elements in a vector or string, on large pages when n is large.
template <typename Container>
void reserveLarge(Container& c, std::size_t n) {
    c.reserve(n);
    if (c.capacity() * sizeof(*c.data()) >= kLargeBufferBytes) {
        adviseLargePages(c.data(), c.capacity() * sizeof(*c.data()));
    }
}

}  // namespace ostrel::link
