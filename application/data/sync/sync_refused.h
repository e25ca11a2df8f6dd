#pragma once

#include <stdexcept>

namespace ostrel {

// A peer's snapshot would change what sync never changes: this device's secret, the
// vault header (but for adding the authority key once), an identity's public keys.
// Nothing of that snapshot is written.
class SyncRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrel
