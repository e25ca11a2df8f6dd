#pragma once

#include <string>

namespace ostrel {

class DeviceName {
public:
    // The name a new installation starts with: an adjective, a space and a noun, each
    // drawn uniformly from its 24 words with the system's secure random source, e.g.
    // "Calm Heron".
    static std::string random();
};

}  // namespace ostrel
