#pragma once

namespace ostrel {

// The account membership of this device: the roster of the account's devices and the
// removal password that guards removing one.
class MembershipService {
public:
    virtual ~MembershipService() = default;

    // True when a removal password is stored.
    virtual bool hasRemovalPassword() const = 0;
};

}  // namespace ostrel
