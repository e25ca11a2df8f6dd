/*
 * Builds a history entry by combining the stored actor data with the action, time and snapshot of
 * one write.
 */
#include "domain/entities/history_stamp.h"

namespace ostrel::domain {

HistoryEntry HistoryStamp::entry(HistoryAction action, std::int64_t at, Snapshot snapshot) const {
    HistoryEntry out;
    out.at = at;
    out.action = action;
    out.deviceName = deviceName;
    out.profileLabel = profileLabel;
    out.credentialId = credentialId;
    out.isMaster = isMaster;
    // The snapshot was taken by value, so its parts can be moved; the actor's texts are copied
    // because the stamp stays usable.
    out.detail = std::move(snapshot.detail);
    out.name = std::move(snapshot.name);
    out.description = std::move(snapshot.description);
    out.fields = std::move(snapshot.fields);
    return out;
}

}  // namespace ostrel::domain
