// Two devices of one account, each in network, mount and process namespaces of its own
// with its own D-Bus system bus and Avahi daemon, joined by a veth pair that this test
// makes: each runs a real sync engine over the program's LAN rendezvous of the sync
// service type, they find each other, authenticate and converge after concurrent edits
// of the same secret, an attachment included. A real avahi-browse sees the service.
// Nothing reaches a real interface of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <QProcess>
#include <QTemporaryDir>

#include "domain/keys/key_types.h"
#include "link/lan/lan_rendezvous.h"
#include "tests/application/data/sync/engine_device.h"
#include "tests/link/lan/avahi_namespaces.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using crypto::NodeType;

constexpr const char* kRoleVariable = "OSTREL_SYNC_NS_CHILD";
constexpr const char* kPassword = "namespace password";
constexpr const char* kServiceType = "_ostrel-sync._tcp";
constexpr const char* kAccountTag = "acct-ns";
constexpr std::int64_t kAttachmentBytes = 70'000;

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<crypto::NodeRecord> sortedNodes(OstrelDatabase& db) {
    std::vector<crypto::NodeRecord> nodes = VaultDao(db).readAllNodes();
    std::sort(nodes.begin(), nodes.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    return nodes;
}

domain::SecretField password(const std::string& value) {
    return domain::SecretField("p", domain::KeyTypes::byId("password"), value);
}

// Inside the namespaces: the device edits the shared card and adds an item of its own
// ("a" also attaches a file to the card), then syncs through the LAN rendezvous and
// prints its state whenever it changes, until the test asks it to stop.
void runChild(const std::string& role, const std::filesystem::path& dir) {
    qtApp();
    EngineDevice device(dir / role, readFile(dir / "secret"), kPassword, role == "a" ? "Desk" : "Laptop");
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    OpenNode& root = roots.front();
    const auto ref = std::find_if(root.payload->children.begin(), root.payload->children.end(),
                                  [](const crypto::ChildRef& c) { return c.name == "Card"; });
    ASSERT_NE(ref, root.payload->children.end());
    OpenNode card = *device.repo->reads().openChild(*ref, *device.session);
    card = device.repo->treeWriter().updateNode({password("edited on " + role)}, card);
    device.repo->treeWriter().createChild("Only on " + role, root, *device.session, NodeType::secret).key.destroy();
    if (role == "a") {
        const MediaAttachment row{.id = "photo", .nodeId = card.id, .fieldId = "f", .mime = "image/jpeg",
                                  .byteLength = kAttachmentBytes, .fileName = device.files->fileNameFor(),
                                  .wrappedKey = Bytes(72, 1)};
        device.files->appendCiphertext(row.fileName, Bytes(kAttachmentBytes, 0x5A));
        device.media->importSyncedMedia(row);
    }
    for (OpenNode& each : roots) each.key.destroy();
    card.key.destroy();

    device.start(
        [&device] {
            return link::platformRendezvousFactory(
                {kAccountTag, device.identity->displayName, device.identity->fingerprint(), kServiceType});
        },
        kAccountTag);
    std::cout << "fingerprint " << device.identity->fingerprint() << std::endl;
    std::string last;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(dir / "stop")) {
        pumpEvents(100ms);
        const std::string state = "state root=" + std::to_string(device.sync->syncRoot()) +
                                  " media=" + std::to_string(device.media->all().size()) +
                                  " linked=" + std::to_string(device.engine->reporter().peerStatus().size());
        if (state != last) std::cout << state << std::endl;
        last = state;
    }
    runTask(device.engine->stop());
    device.engine.reset();
    std::cout << "stopped" << std::endl;
}

TEST(SyncRendezvousNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside the namespaces SyncRendezvousNamespaceTest makes";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 2);
    runChild(parts[0].toStdString(), parts[1].toStdString());
}

// A device's last state line, and the root in it.
QByteArray stateOf(link::testing::AvahiNamespaceSide& side) {
    const QList<QByteArray> lines = side.read().split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->startsWith("state ")) return *it;
    }
    return {};
}
QByteArray rootOf(link::testing::AvahiNamespaceSide& side) {
    const QByteArray line = stateOf(side);
    const qsizetype from = line.indexOf("root=");
    return from < 0 ? QByteArray() : line.mid(from, line.indexOf(' ', from) - from);
}

TEST(SyncRendezvousNamespaceTest, TwoEnginesFindEachOtherThroughRealAvahiDaemonsAndConverge) {
    if (const auto missing = link::testing::avahiNamespacesMissing()) GTEST_SKIP() << *missing;
    qtApp();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path dir = temp.path().toStdString();
    link::testing::openToDaemons(temp);

    // One vault with a card, copied to both devices as pairing leaves them.
    const Bytes account(32, 0x6B);
    EngineDevice::createVault({dir / "a", dir / "b"}, account, kPassword,
                              [](crypto::CryptoBackend&, VaultRepository& repo, OstrelDatabase&,
                                 const crypto::VaultSession& session, const OpenNode& root) {
                                  repo.treeWriter()
                                      .createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {password("first")}})
                                      .key.destroy();
                              });
    std::ofstream(dir / "secret", std::ios::binary).write(reinterpret_cast<const char*>(account.data()),
                                                          static_cast<std::streamsize>(account.size()));

    link::testing::AvahiNamespaceSide a{"a", "veA", "10.79.0.1"};
    link::testing::AvahiNamespaceSide b{"b", "veB", "10.79.0.2"};
    for (auto* side : {&a, &b}) {
        ASSERT_TRUE(side->start(temp, "SyncRendezvousNamespaceChild.Run", kRoleVariable, side->name + ' ' + temp.path()));
    }
    ASSERT_TRUE(link::testing::joinByVeth(a.process->processId(), b.process->processId()))
        << "could not make a veth pair between the namespaces";

    // Converged: equal roots, the attachment on both, each linked to the other.
    const bool converged = link::testing::pumpUntil(
        [&] {
            return !rootOf(a).isEmpty() && rootOf(a) == rootOf(b) && stateOf(a).contains(" media=1 linked=1") &&
                   stateOf(b).contains(" media=1 linked=1");
        },
        60s);
    ASSERT_TRUE(converged) << a.report() << b.report();

    // A user's own tool, asking B's daemon, sees A's sync service.
    const auto listsA = [](const QString& seen) {
        return seen.contains("10.79.0.1") && seen.contains(QStringLiteral("\"ac=%1\"").arg(kAccountTag));
    };
    const QString seen = link::testing::browseUntil(b.bus(temp), kServiceType, listsA);
    EXPECT_TRUE(listsA(seen)) << seen.toStdString();

    std::ofstream(dir / "stop").put('\n');
    for (auto* s : {&a, &b}) {
        EXPECT_TRUE(link::testing::pumpUntil([&] { return s->read().contains("stopped"); }, 15s));
        s->process->waitForFinished(10'000);
    }
    // Both hold the same rows, merged from both sides' edits, and the same file.
    auto dbA = OstrelDatabase::open(dir / "a");
    auto dbB = OstrelDatabase::open(dir / "b");
    EXPECT_EQ(sortedNodes(*dbA), sortedNodes(*dbB));
    crypto::DefaultCryptoBackend backend;
    EncryptedFileStore filesB(dir / "b" / "media", backend);
    MediaRepository mediaB(*dbB, filesB, backend);
    ASSERT_EQ(mediaB.all().size(), 1U);
    EXPECT_EQ(filesB.readCiphertext(mediaB.all().front().fileName), Bytes(kAttachmentBytes, 0x5A));
}

}  // namespace
}  // namespace ostrel::test
