#include "application/data/sync/membership_merge.h"

#include "application/data/sync/account_membership.h"

namespace ostrel {

DeviceSync::MembershipMerge mergeMembershipDocuments(const std::optional<Bytes>& local, const Bytes& incoming) {
    const AccountMembership theirs = AccountMembership::fromBytes(incoming);
    if (!local) return DeviceSync::MembershipMerge{.merged = theirs.toBytes(), .superseded = false};
    const AccountMembership mine = AccountMembership::fromBytes(*local);
    const AccountMembership merged = mine.mergedWith(theirs);
    const bool superseded = mine.guard && mine.guard->hasPassword() && merged.guard != mine.guard;
    return DeviceSync::MembershipMerge{.merged = merged.toBytes(), .superseded = superseded};
}

}  // namespace ostrel
