#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif
#include <QString>

#include "crypto/vault/unlock_outcome.h"
#include "link/device_identity.h"
#include "link/hotspot_credentials.h"
#include "link/rendezvous/connect_ladder.h"
#include "link/ble/qr_bluetooth.h"
#include "link/transport/lan_listener.h"
#include "link/peer_store.h"
#include "link/transport/message_channel.h"

namespace ostrel {

class GuessLockout;

namespace crypto {
class CryptoBackend;
}  // namespace crypto

namespace link {
class DeviceLink;
}  // namespace link

// An existing device of the account that a joining device is the same machine as.
struct StaleMember {
    std::string name;
    Bytes deviceKey;
    std::optional<Bytes> exchangeKey;
};

// The host beacon's short-range part: announces this device's fingerprint together with
// the raised hotspot's credentials, until stopped.
class HostProximity {
public:
    virtual ~HostProximity() = default;
    virtual QCoro::Task<void> advertise(std::string fingerprint, link::HotspotCredentials credentials) = 0;
    virtual QCoro::Task<void> stop() = 0;
};

// The platform's hotspot, as the pairing flows use it.
class PairingHotspot {
public:
    virtual ~PairingHotspot() = default;
    virtual QCoro::Task<bool> canHost() = 0;
    // The credentials in use; fails when the hotspot did not come up.
    virtual QCoro::Task<link::HotspotCredentials> host(link::HotspotCredentials wanted) = 0;
    // Whether it joined; never fails.
    virtual QCoro::Task<bool> join(link::HotspotCredentials credentials) = 0;
    // Never fails.
    virtual QCoro::Task<void> stop() = 0;
};

// What the pairing controller takes from the rest of the program (the composition root
// gives the real ones, tests their own).
class PairingServices {
public:
    virtual ~PairingServices() = default;

    // ---- This device and the link ----
    virtual crypto::CryptoBackend& backend() = 0;
    virtual QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() = 0;
    virtual QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() = 0;
    // The automatic search's ways, for this identity: the pairing rendezvous on the LAN,
    // the short-range carrier and the hotspot, as far as the platform has them.
    virtual std::unique_ptr<link::ConnectLadder> makeLadder(std::shared_ptr<const link::DeviceIdentity> identity) = 0;
    // Waits the given time (tests move a fake clock instead).
    virtual QCoro::Task<void> wait(std::chrono::milliseconds duration) = 0;
    // Keeps the controller's provider alive until the returned handle is dropped.
    virtual std::shared_ptr<void> holdAlive() = 0;

    // ---- Adding device ----
    // The vault is open with the master password (not a profile, decoy or duress one).
    virtual bool masterSessionOpen() = 0;
    virtual QCoro::Task<void> reconcileDirectory() = 0;
    virtual QCoro::Task<std::optional<StaleMember>> staleMemberFor(std::string deviceSignature, Bytes deviceKey) = 0;
    // Removes the member from the account (signed by the open master session) and
    // forgets it as a peer.
    virtual QCoro::Task<void> removeMember(StaleMember member) = 0;
    virtual QCoro::Task<void> admit(Bytes exchangeKey, Bytes identityKey, std::string name,
                                    std::string deviceSignature) = 0;
    // The whole vault with the device secret, as one sealed copy over the link.
    virtual QCoro::Task<void> sendFullVault(link::DeviceLink& link) = 0;
    virtual QCoro::Task<void> startAutoSync() = 0;

    // ---- Joining device ----
    virtual QCoro::Task<void> receiveOnce(link::DeviceLink& link) = 0;
    virtual QCoro::Task<crypto::UnlockOutcome> unlock(std::string password) = 0;
    // The lock-out the unlock screen counts in, read afresh.
    virtual std::unique_ptr<GuessLockout> lockout() = 0;
    // Renames this device and lets whatever shows its identity read it again.
    virtual QCoro::Task<void> renameDevice(std::string name) = 0;
    virtual QCoro::Task<void> syncNow() = 0;
    // Hands the session to the open-session holder.
    virtual void openSession(crypto::VaultSession session) = 0;

    // ---- Both ----
    // A `linked` connection-history event, in the background; then the history reloads.
    virtual void recordLinked(std::string peerName, std::optional<QString> transport) = 0;

    // ---- QR codes and the hotspot ----
    // Every address of every interface that is neither loopback nor link-local.
    virtual std::vector<std::string> localHosts() = 0;
    virtual QCoro::Task<std::unique_ptr<link::LanListener>> bindListener() = 0;
    // One host, within the dial limit; fails when it cannot be reached.
    virtual QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(std::string host, int port) = 0;
    // A started advertisement of the token, or nothing where the radio cannot advertise.
    virtual QCoro::Task<std::unique_ptr<link::QrAdvertiser>> advertiseQr(std::string token) = 0;
    virtual bool bluetoothPoweredOn() = 0;
    // Fails when the device showing the token is not found.
    virtual QCoro::Task<std::unique_ptr<link::MessageChannel>> connectQrBluetooth(std::string token) = 0;
    // A new handle on the platform's hotspot.
    virtual std::unique_ptr<PairingHotspot> hotspot() = 0;
    // Nothing where there is no radio.
    virtual std::unique_ptr<HostProximity> hostProximity() = 0;
};

}  // namespace ostrel
