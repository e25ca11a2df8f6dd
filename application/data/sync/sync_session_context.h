#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"
#include "link/transport/message_channel.h"

class QObject;

namespace ostrel {

class DeviceSync;
class VaultRepository;

namespace crypto {
class CryptoBackend;
class VaultSession;
}  // namespace crypto

namespace link {
struct DeviceIdentity;
}  // namespace link

struct SyncSessionOptions {
    std::chrono::milliseconds authTimeout{10'000};
    std::chrono::milliseconds roundTimeout{60'000};
    // The largest diff batch, well below the channel's 8 MiB message limit.
    std::size_t batchBytes = 4 * 1024 * 1024;
    // The most rows of a peer's batch written in one turn of the loop; fewer when a turn's
    // writes take longer than a few milliseconds.
    std::size_t writtenRowsMost = 4096;
};

struct SyncSessionCallbacks {
    // Rows were written or merged, or the account's membership changed.
    std::function<void()> onApplied;
    // The peer authenticated with a verified device identity.
    std::function<void(const std::string& fingerprint)> onAuthenticated;
    // The peer finished a round this device did not start.
    std::function<void()> onReport;
    // The incoming stream ended.
    std::function<void()> onClosed;
    // The peer's identity proof failed or its key is refused: nothing more will come of
    // this session.
    std::function<void()> onRefused;
    // A round could not go on (a message too large, a diff refused); the text says why.
    std::function<void(const std::string&)> onFailure;
    // Where media exchange starts (each side at its end of a round) and where its
    // messages go; empty until media sync is built.
    std::function<void()> onStartMedia;
    std::function<void(const link::WireMessage&)> onMediaMessage;
    // The digest of this device's media inventory; empty: a round's media exchange is
    // never left out.
    std::function<std::int64_t()> mediaDigest;
    // A revocation notice, as received; its check belongs to the membership.
    std::function<void(const Bytes&)> onRevokedNotice;
    // Whether a peer's signing key may not carry data (removed, or not a device the account
    // admitted); empty: every key may.
    std::function<bool(ByteView)> refuses;
};

enum class SyncRoundOutcome {
    inSync,     // the roots were equal
    exchanged,  // manifests and diffs were swapped
    closed,     // the channel is closed
    notAllowed, // the peer did not authenticate, or is blocked
    timedOut,   // no answer in time
    failed,     // a message could not be sent (see onFailure)
};

// What a sync session's parts read, all of it owned or borrowed by the session: the
// session itself as the owner of every timer and task a part starts, what it syncs and
// with which keys, its callbacks and options, and the flag that goes false when it is
// destroyed (every part's task checks it after each wait). The parts themselves are not
// in here.
//
// Calls go one way, down: session -> rounds -> {diffs, auth, wire}; diffs -> wire;
// auth -> wire. The wire hands up what arrives, its end and a failed send, and takes the
// sealer, only through the hooks the session makes it with; so does the handshake tell of
// a peer refused while a round runs.
struct SyncSessionContext {
    QObject& owner;
    VaultRepository& repository;
    DeviceSync& deviceSync;
    const crypto::VaultSession& vaultSession;
    crypto::CryptoBackend& backend;
    const crypto::SecureBytes& secret;
    const std::shared_ptr<const link::DeviceIdentity>& identity;
    const SyncSessionCallbacks& callbacks;
    const SyncSessionOptions& options;
    const std::shared_ptr<bool>& alive;
};

}  // namespace ostrel
