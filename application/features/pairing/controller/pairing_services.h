#pragma once

namespace ostrel {

// What the pairing controller takes from the rest of the program (the composition root
// gives the real ones, tests their own).
class PairingServices {
public:
    virtual ~PairingServices() = default;
};

}  // namespace ostrel
