/*
 * Builds the test device that the sharing tests run against: a services object that hands the
 * fixture's real vault, media and identity to a SharingController, and the fixture that owns both.
 * When the controller asks for a rendezvous or a LAN discovery, the services build it, keep a raw
 * pointer to it and give up ownership, so tests can drive or inspect what the controller holds.
 * openVault must run before anything that needs the tree, because until then the services offer a
 * null one.
 */
#include "tests/application/features/sharing/controller/sharing_fixture.h"


#include "link/lan/lan_rendezvous.h"

namespace ostrel::test {

namespace {

// Walks depth first and stores addresses, not copies, so the set is usable only while the payload
// it was built from stays in place.
void collectNodes(const link::ShareNode& node, std::set<const link::ShareNode*>& into) {
    into.insert(&node);
    for (const link::ShareNode& child : node.children) collectNodes(child, into);
}

}  // namespace

std::set<const link::ShareNode*> allOfferedNodes(const SharingState& state) {
    std::set<const link::ShareNode*> all;
    if (state.incoming) {
        for (const link::ShareNode& node : state.incoming->nodes) collectNodes(node, all);
    }
    return all;
}

SharingTestServices::SharingTestServices(crypto::CryptoBackend& backend, TreeTestServices& tree,
                                         VaultRepository& repository, MediaRepository& media, std::string name)
    : me(std::make_shared<const link::DeviceIdentity>(link::DeviceIdentity{
          backend.generateEd25519KeyPair(), backend.generateX25519KeyPair(), std::move(name), ""})),
      m_backend(backend),
      m_tree(tree),
      m_repository(repository),
      m_media(media) {}

QCoro::Task<bool> SharingTestServices::discoverable() { co_return isDiscoverable; }

QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> SharingTestServices::identity() {
    co_return std::shared_ptr<const link::DeviceIdentity>(me);
}

QCoro::Task<std::shared_ptr<VaultRepository>> SharingTestServices::repository() {
    // An aliasing pointer with an empty owner: it points at the fixture's repository but has no
    // share in its lifetime, so dropping the last copy deletes nothing.
    co_return std::shared_ptr<VaultRepository>(std::shared_ptr<void>(), &m_repository);
}

QCoro::Task<std::shared_ptr<MediaRepository>> SharingTestServices::mediaRepository() {
    co_return std::shared_ptr<MediaRepository>(std::shared_ptr<void>(), &m_media);
}

std::unique_ptr<link::Rendezvous> SharingTestServices::makeRendezvous(const link::RendezvousOptions& options) {
    // Recorded before the branch, so real and loopback rendezvous are both counted.
    rendezvousMade.push_back(options);
    if (realLinks) return link::platformRendezvousFactory(options);
    auto made = std::make_unique<LoopbackRendezvous>(directory, options.fingerprint);
    // The caller owns the object; this pointer dangles once the caller drops it.
    lastRendezvous = made.get();
    return made;
}

std::unique_ptr<link::LanDiscovery> SharingTestServices::makeLanDiscovery(std::string displayName,
                                                                         std::string fingerprint) {
    auto made = std::make_unique<link::LanDiscovery>(std::move(displayName), std::move(fingerprint));
    lastDiscovery = made.get();
    return made;
}

SharingTest::SharingTest() {
    sharingServices = std::make_shared<SharingTestServices>(backend, *services, *repo, media, "Desk");
    sharing = std::make_unique<SharingController>(sharingServices);
}

SharingTest::~SharingTest() {
    // The holder goes first, while the services, tree and vault still exist, and the pump then
    // runs the events its end left queued.
    sharing.reset();
    pumpEvents();
}

void SharingTest::openVault() {
    openMaster();
    tree = loadedTree();
    // The services keep a plain pointer, so a test that loads a new tree has to assign it here
    // again.
    sharingServices->tree = tree.get();
}

OpenNode SharingTest::secretIn(const OpenNode& parent, const std::string& name, std::vector<domain::SecretField> fields,
                               std::optional<std::string> description) {
    VaultRepository::CreateOptions options;
    options.fields = std::move(fields);
    options.description = std::move(description);
    return repo->treeWriter().createChild(name, parent, *services->current, crypto::NodeType::secret, options);
}

OpenNode SharingTest::folderIn(const OpenNode& parent, const std::string& name, const std::string& icon) {
    VaultRepository::CreateOptions options;
    options.icon = icon;
    return repo->treeWriter().createChild(name, parent, *services->current, crypto::NodeType::folder, options);
}

}  // namespace ostrel::test
