#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "application/data/database/history_record.h"
#include "application/data/merge/deletion_record.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/vault_header.h"

namespace ostrel {

// The one document in which vault rows travel between devices: sealed rows exactly as
// stored, every byte column in standard base64. Its bytes form is compact UTF-8 JSON with
// the keys in a fixed order:
//   "header", "secret"?, "membership"?, "identities", "methods", "grants", "nodes",
//   "history"?, "deleted"?, "more"?
// "deleted" lists deletion records {"k","id","at"}; "more": true marks a batch that
// further batches of the same copy follow. A diff for a peer that said it reads them may
// leave the header out when the peer's is the same (withHeader false): the receiver takes
// its own in its place.
//
// Reading is strict where the exchange depends on a value (the header with its Argon2id
// floors, the four row lists and every required member of their entries, every byte
// field's base64) and lenient elsewhere; a failed read throws and yields nothing partial.
struct VaultSnapshot {
    // Larger documents are refused before they are parsed; senders batch below it.
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
    // Arrays of objects inside one object: nothing deeper is ever written.
    static constexpr int kMaxDepth = 4;

    crypto::VaultHeader header;
    std::vector<crypto::Identity> identities;
    std::vector<crypto::UnlockMethod> methods;
    std::vector<crypto::GrantRecord> grants;
    std::vector<crypto::NodeRecord> nodes;
    std::vector<HistoryRecord> history;
    // This device's hardware secret; only in the whole-vault copy made for pairing.
    std::optional<crypto::SecureBytes> secret;
    // The stored account membership document.
    std::optional<Bytes> membership;
    std::vector<DeletionRecord> deleted;
    bool more = false;
    // False: "header" is not written (read: was absent) and `header` means nothing.
    bool withHeader = true;

    // The compact JSON bytes. A snapshot with a secret gives bytes holding it: the caller
    // wipes them once sent.
    Bytes toBytes() const;
    // MalformedRecordError for a structural defect, InvalidParametersError for Argon2id
    // parameters below the floor, std::invalid_argument for bad base64, the JSON library's
    // errors for bad JSON or UTF-8.
    // A missing "header" is refused unless `headerOptional` (a sync diff, never the
    // whole-vault copy).
    static VaultSnapshot fromBytes(ByteView bytes, bool headerOptional = false);

    // What toBytes would roughly add for these rows, for batching.
    static std::size_t encodedSize(const crypto::NodeRecord& node);
    static std::size_t encodedSize(const crypto::GrantRecord& grant);
    static std::size_t encodedSize(const HistoryRecord& record);
};

}  // namespace ostrel
