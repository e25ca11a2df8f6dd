/*
 * Parses both serialized memberships, merges them and serializes the result, together with a flag
 * telling whether the merge replaced a removal password held here.
 */
#include "application/data/sync/membership_merge.h"

#include "application/data/sync/account_membership.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel {

DeviceSync::MembershipMerge mergeMembershipDocuments(const std::optional<Bytes>& local, const Bytes& incoming,
                                                     const std::optional<Bytes>& authorityKey, std::int64_t now) {
    const AccountMembership theirs = AccountMembership::fromBytes(incoming);
    // Checking a signature needs no state of its own.
    static crypto::DefaultCryptoBackend backend;
    const auto merge = [&](const AccountMembership& a, const AccountMembership& b) {
        return authorityKey ? a.mergedWith(b, backend, *authorityKey, now) : a.mergedWith(b);
    };
    // The lone document is merged with itself, so that a first membership passes through the same
    // authority-bound merge as a later one.
    if (!local) return DeviceSync::MembershipMerge{.merged = merge(theirs, theirs).toBytes(), .superseded = false};
    const AccountMembership mine = AccountMembership::fromBytes(*local);
    const AccountMembership merged = merge(mine, theirs);
    // With no password in the stored guard nothing is superseded, even when the peer brings a
    // guard.
    const bool superseded = mine.guard && mine.guard->hasPassword() && merged.guard != mine.guard;
    return DeviceSync::MembershipMerge{.merged = merged.toBytes(), .superseded = superseded};
}

}  // namespace ostrel
