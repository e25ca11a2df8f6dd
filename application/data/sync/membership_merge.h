#pragma once

#include <optional>

#include "application/data/sync/device_sync.h"

namespace ostrel {

// How DeviceSync merges a peer's account membership into the stored one: the symmetric
// merge of both documents (or the peer's alone when none is stored). With the account
// authority's key, only the revocations, admissions and tombstones it signed, dated within
// the reach of `now` (ms on this device's clock), are kept, and only names signed by the
// device they name or by the authority keep their signature. A removal password is
// superseded when the stored guard had one and the merged guard is another.
// MalformedRecordError for a document that is not a membership.
DeviceSync::MembershipMerge mergeMembershipDocuments(const std::optional<Bytes>& local, const Bytes& incoming,
                                                     const std::optional<Bytes>& authorityKey, std::int64_t now);

}  // namespace ostrel
