#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "crypto/primitives/crypto_backend.h"
#include "crypto/vault/vault_session.h"
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/data/history/history_event.h"
#include "link/device_identity.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

namespace link {
class BleCentralManager;
class BleGateway;
class BlePeripheralManager;
class LanDiscovery;
class LanListener;
}  // namespace link

class MediaRepository;
class VaultRepository;
class VaultTree;

// What the sharing holder needs of the rest of the program. The composition root gives
// it the real services; tests give it real repositories over a temporary database and
// links on loopback or in network namespaces.
class SharingServices {
public:
    virtual ~SharingServices() = default;

    // Shared: a session's worker jobs hold it until they end.
    virtual std::shared_ptr<crypto::CryptoBackend> backend() = 0;
    // The `discoverable` setting: off, this device takes no incoming shares.
    virtual QCoro::Task<bool> discoverable() = 0;
    // This device's identity; fails when it cannot be read.
    virtual QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() = 0;
    // The open vault session, or null while the vault is locked.
    virtual std::shared_ptr<const crypto::VaultSession> session() = 0;
    virtual QCoro::Task<std::shared_ptr<VaultRepository>> repository() = 0;
    // The program's vault tree, whose cache holds the nodes the vault screen opened.
    virtual VaultTree* vaultTree() = 0;
    virtual QCoro::Task<std::shared_ptr<MediaRepository>> mediaRepository() = 0;
    // Notes a share in the connection history and has an open history list reload.
    // Never fails.
    virtual void recordHistory(HistoryKind kind, std::string peerName, std::string detail) = 0;
    // Wall-clock milliseconds since the epoch.
    virtual std::int64_t nowMs() = 0;

    // ---- Links ----

    // A new, stopped rendezvous (the sharing presence's LAN half).
    virtual std::unique_ptr<link::Rendezvous> makeRendezvous(const link::RendezvousOptions& options) = 0;
    // The short-range gateway the sharing presence registers its "share" purpose with;
    // null where there is none.
    virtual link::PurposeGateway* purposeGateway() = 0;
    // The Bluetooth LE gateway a Bluetooth send dials through; null where there is none.
    virtual link::BleGateway* bleGateway() = 0;
    // A LAN discovery for the send sheet's list.
    virtual std::unique_ptr<link::LanDiscovery> makeLanDiscovery(std::string displayName,
                                                                 std::string fingerprint) = 0;
    // The radio roles behind the Bluetooth scan and the QR receive's advertisement; null
    // where there is no radio.
    virtual link::BleCentralManager* bleCentral() = 0;
    virtual link::BlePeripheralManager* blePeripheral() = 0;
    // The addresses of this machine's network interfaces, loopback and link-local
    // interfaces left out. The default lists the real interfaces.
    virtual std::vector<std::string> interfaceAddresses();
    // How long a LAN dial may take.
    virtual std::chrono::milliseconds connectTimeout() { return std::chrono::milliseconds(10'000); }
};

}  // namespace ostrel
