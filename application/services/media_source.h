#pragma once

namespace ostrel {

// Picks and records media on this platform.
class MediaSource {
public:
    virtual ~MediaSource() = default;
};

}  // namespace ostrel
