#pragma once

#include "crypto/vault/node_payload.h"

namespace ostrel {

// Merges two versions of one node: this device's stored version and a peer's. Field by field
// (every field, child link and child tombstone carries its own change stamp) the later stamp
// wins; the node's name, type, description, registry text and archive time come from the
// newer version as a whole (so two copies that differ in type still converge); history is
// the union of both, oldest first, at most 300 entries.
//
// A pure function of the two values: every tie is broken by comparing the values themselves
// (UTF-16 order of their compact JSON texts), never by which side is local, so two devices
// merging the same pair store byte-identical payloads. Merging is idempotent and absorbs a
// version already merged in.
crypto::NodePayload mergeNodePayload(const crypto::NodePayload& local,
                                     const crypto::NodePayload& incoming);

}  // namespace ostrel
