#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/features/sharing/controller/sharing.h"
#include "link/lan/lan_discovery.h"
#include "link/transport/lan_listener.h"
#include "tests/application/data/sync/loopback_rendezvous.h"
#include "tests/application/features/vault/vault_tree_fixture.h"
#include "tests/support/env_override.h"

namespace ostrel::test {

// Every node of the payload under review, as a review sheet that selects all would give.
std::set<const link::ShareNode*> allOfferedNodes(const SharingState& state);

struct HistoryNote {
    HistoryKind kind;
    std::string peerName;
    std::string detail;
    bool operator==(const HistoryNote&) const = default;
};

// The sharing holder's services over one device's real vault (database, repository,
// vault tree, media files); links on loopback.
class SharingTestServices : public SharingServices {
public:
    SharingTestServices(crypto::CryptoBackend& backend, TreeTestServices& tree, VaultRepository& repository,
                        MediaRepository& media, std::string name);

    // The fixture's own backend, which outlives every session a test runs.
    std::shared_ptr<crypto::CryptoBackend> backend() override { return {std::shared_ptr<void>(), &m_backend}; }
    QCoro::Task<bool> discoverable() override;
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() override;
    std::shared_ptr<const crypto::VaultSession> session() override { return m_tree.session(); }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override;
    VaultTree* vaultTree() override { return tree; }
    QCoro::Task<std::shared_ptr<MediaRepository>> mediaRepository() override;
    void recordHistory(HistoryKind kind, std::string peerName, std::string detail) override {
        history.push_back({kind, std::move(peerName), std::move(detail)});
    }
    std::int64_t nowMs() override { return 1'700'000'000'000; }
    std::unique_ptr<link::Rendezvous> makeRendezvous(const link::RendezvousOptions& options) override;
    link::PurposeGateway* purposeGateway() override { return nullptr; }
    link::BleGateway* bleGateway() override { return nullptr; }
    std::unique_ptr<link::LanDiscovery> makeLanDiscovery(std::string displayName, std::string fingerprint) override;
    link::BleCentralManager* bleCentral() override { return nullptr; }
    link::BlePeripheralManager* blePeripheral() override { return nullptr; }
    std::vector<std::string> interfaceAddresses() override { return addresses; }

    bool isDiscoverable = true;
    std::shared_ptr<const link::DeviceIdentity> me;
    VaultTree* tree = nullptr;
    std::vector<HistoryNote> history;
    std::vector<link::RendezvousOptions> rendezvousMade;
    // The presence's rendezvous listen on loopback; their ports are listed here by
    // fingerprint.
    std::shared_ptr<LoopbackDirectory> directory = std::make_shared<LoopbackDirectory>();
    LoopbackRendezvous* lastRendezvous = nullptr;
    link::LanDiscovery* lastDiscovery = nullptr;
    std::vector<std::string> addresses;
    // The program's own rendezvous (DNS-SD and beacon) instead of loopback ones: only
    // inside network namespaces a test made.
    bool realLinks = false;

private:
    crypto::CryptoBackend& m_backend;
    TreeTestServices& m_tree;
    VaultRepository& m_repository;
    MediaRepository& m_media;
};

// One device: a real vault with its tree, media and a sharing holder over them. No
// Avahi daemon is reachable, so a LAN discovery's browse fails and its list is fed by
// the test.
class SharingTest : public VaultTreeTest {
protected:
    SharingTest();
    ~SharingTest() override;

    // The master session open, the tree loaded.
    void openVault();
    OpenNode home() { return rootOf(*services->current); }
    OpenNode secretIn(const OpenNode& parent, const std::string& name, std::vector<domain::SecretField> fields = {},
                      std::optional<std::string> description = std::nullopt);
    OpenNode folderIn(const OpenNode& parent, const std::string& name, const std::string& icon = "");

    EnvOverride noSystemBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus"};
    EncryptedFileStore files{dir / "media", backend};
    MediaRepository media{*db, files, backend};
    std::shared_ptr<SharingTestServices> sharingServices;
    std::unique_ptr<VaultTree> tree;
    std::unique_ptr<SharingController> sharing;
};

}  // namespace ostrel::test
