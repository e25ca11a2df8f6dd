// Two whole programs' stacks pair over a veth pair between two network namespaces that
// this test makes: each child process has its own data folder (database, device secret,
// identity) and runs the composition root's own pairing controller, beacon and sync.
// Nothing they send can reach a real interface of the machine, and with no system bus
// reachable no DNS-SD daemon is asked to publish anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>

#include "application/app/providers/pairing_providers.h"
#include "application/app/providers/providers.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/services/auto_sync.h"
#include "application/services/pairing_beacon.h"
#include "application/shell/session/session.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/in_memory_peer_store.h"
#include "link/lan/lan_rendezvous.h"
#include "link/pairing/device_link.h"
#include "link/transport/connect_to_peer.h"
#include "tests/application/features/pairing/namespace_child.h"
#include "tests/application/isolated_app_data.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Lets one test binary play both parent and child. The fixture starts this program again with a
// filter that selects PairingNamespaceChild.Run, and that test picks a device routine from the
// role variable. Children report progress as whole lines on standard output; the parent answers by
// writing one-line files into a shared control folder, which the children poll. A child builds
// nothing until its address appears, so the parent must start the processes first and join their
// networks afterwards. The texts passed to say() are therefore a protocol: the tests match them
// exactly or by prefix.
constexpr const char* kRoleVariable = "OSTREL_PAIRING_NAMESPACE_CHILD";
constexpr const char* kControlVariable = "OSTREL_PAIRING_NAMESPACE_CONTROL";
constexpr const char* kMasterPassword = "correct horse battery staple";

// std::endl flushes, which matters because standard output is a pipe here: a line left in the
// buffer would reach the parent late, and its waits could time out.
void say(const std::string& line) { std::cout << line << std::endl; }

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return link::testing::pumpUntil(done, limit);
}

// Gives nullopt while the file is missing or empty, so callers can poll it inside a pumpUntil
// condition.
std::optional<std::string> readControl(const std::string& name) { return test::readControl(kControlVariable, name); }

// Refreshes the read model on every call, so a caller that polls sees what has arrived since the
// last look. It needs at least one root, because it reads roots.front() unconditionally.
std::vector<std::string> rootChildren(VaultRepository& repository, const crypto::VaultSession& session) {
    test::runTask(repository.reads().refreshReadModel(session));
    std::vector<OpenNode> roots = repository.reads().roots(session);
    std::vector<std::string> names;
    for (const crypto::ChildRef& child : roots.front().payload->children) names.push_back(child.name);
    // The names are plain copies by now, so the keys of all the opened roots can be destroyed
    // before returning.
    for (OpenNode& node : roots) node.key.destroy();
    return names;
}

bool hasChild(VaultRepository& repository, const crypto::VaultSession& session, const std::string& name) {
    const std::vector<std::string> names = rootChildren(repository, session);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The new node's key is destroyed at once, as only the child's existence matters. The root keys go
// last, because createChild works with the opened root.
void addChild(VaultRepository& repository, const crypto::VaultSession& session, const std::string& name) {
    std::vector<OpenNode> roots = repository.reads().roots(session);
    repository.treeWriter().createChild(name, roots.front(), session, crypto::NodeType::secret).key.destroy();
    for (OpenNode& node : roots) node.key.destroy();
}

// The device with the vault: creates it, keeps the beacon up, types the code the parent
// hands over (or scans the code shown), then syncs an edit each way.
void runAddingDevice(ProviderContainer& container, const std::string& how) {
    std::shared_ptr<VaultRepository> repository = test::runTask(container.future(vaultRepositoryProvider));
    std::shared_ptr<Session> session = container.read(sessionProvider);
    session->open(test::runTask(repository->createVault(kMasterPassword)), repository);
    // Added before the beacon starts, so it is already in the vault when a new device can ask for
    // it. The joining side later looks for this name.
    addChild(*repository, *session->state(), "Passport");
    ProviderSubscription keep = container.listen(pairingProvider, [] {});
    std::shared_ptr<Pairing> pairing = container.read(pairingProvider);
    test::runTask(container.read(pairingBeaconProvider)->start());
    // Said only after the beacon's start has completed; the parent waits for this line before it
    // hands over a code or QR text.
    say("ready");

    // The condition below runs again and again while the control files stay in place, so these
    // flags limit each submission to one.
    bool typed = false;
    bool scanned = false;
    const bool added = pumpUntil(
        [&] {
            // The file is not read until the pairing asks for a code, so a code written early
            // simply waits in the folder.
            if (how == "code" && !typed && pairing->state().phase == PairingPhase::enterCode) {
                if (const auto code = readControl("code")) {
                    typed = true;
                    // The result arrives later through the callback. After a refusal `typed` stays
                    // true, so nothing is sent again; unless the phase still reaches done, the
                    // loop runs out its 90 seconds and the child says "not added".
                    detach(pairing.get(), pairing->submitCode(QString::fromStdString(*code)),
                           [](bool matched) { say(matched ? "code matched" : "code refused"); });
                }
            }
            if (how == "qr" && !scanned) {
                if (const auto text = readControl("qr")) {
                    scanned = true;
                    detach(pairing.get(), pairing->pairByQrText(QString::fromStdString(*text), false));
                }
            }
            // A request that would replace a known device is not accepted, so such a run ends in
            // "not added" rather than passing by accident.
            if (pairing->state().phase == PairingPhase::confirmAdd && !pairing->state().replacesDevice) {
                detach(pairing.get(), pairing->accept());
            }
            return pairing->state().phase == PairingPhase::done;
        },
        90s);
    if (!added) {
        say("not added");
        return;
    }
    say("added");
    // This edit is made after the vault was handed over, so the other side can get it only by a
    // sync, not as part of the pairing itself.
    addChild(*repository, *session->state(), "From laptop");
    if (pumpUntil([&] { return hasChild(*repository, *session->state(), "From phone"); }, 90s)) {
        say("saw From phone");
    }
    test::pumpEvents(2s);  // the other side may still be syncing
}

// The new device: searches (or shows a code), shows the code the user would read, takes
// the vault, opens it with the master password and syncs an edit each way.
void runJoiningDevice(ProviderContainer& container, const std::string& how) {
    ProviderSubscription keep = container.listen(pairingProvider, [] {});
    std::shared_ptr<Pairing> pairing = container.read(pairingProvider);
    if (how == "code") {
        detach(pairing.get(), pairing->joinAuto());
    } else {
        // The joining device passes true here, while the adding device passes false to
        // pairByQrText.
        detach(pairing.get(), pairing->pairByQrShow(true));
    }
    // What the screen shows, the moment it shows it (a code may be on screen only briefly).
    bool told = false;
    QObject::connect(pairing.get(), &PairingStateHolder::changed, [&] {
        // `told` keeps this to one report per run. The parent takes the first line with the prefix
        // "code " and uses whatever follows it.
        if (!told && pairing->state().phase == PairingPhase::showCode) {
            told = true;
            say("code " + pairing->state().code->toStdString());
        }
        // The phase can be reached before the payload is set; `told` then stays false and a later
        // change reports it.
        if (!told && pairing->state().phase == PairingPhase::showingQr && pairing->state().qrPayload) {
            told = true;
            say("qr " + pairing->state().qrPayload->toStdString());
        }
    });
    const bool received =
        pumpUntil([&] { return pairing->state().phase == PairingPhase::awaitingPassword; }, 90s);
    if (!received) {
        say("no vault");
        return;
    }
    // The received vault is still locked at this point. Any outcome other than UnlockSuccess ends
    // the run, because the code below dereferences the session's state.
    const crypto::UnlockOutcome outcome = test::runTask(pairing->completeJoin(kMasterPassword, "Phone"));
    if (!std::holds_alternative<crypto::UnlockSuccess>(outcome)) {
        say("not opened");
        return;
    }
    say("joined");
    std::shared_ptr<VaultRepository> repository = test::runTask(container.future(vaultRepositoryProvider));
    std::shared_ptr<Session> session = container.read(sessionProvider);
    // Checked once, without polling, and before sync is started below: the entry has to have come
    // with the vault itself.
    if (hasChild(*repository, *session->state(), "Passport")) say("has Passport");
    test::runTask(container.read(autoSyncProvider)->start());
    addChild(*repository, *session->state(), "From phone");
    if (pumpUntil([&] { return hasChild(*repository, *session->state(), "From laptop"); }, 90s)) {
        say("saw From laptop");
    }
    // Keeps the event loop serving the other device, which may still be fetching "From phone".
    test::pumpEvents(2s);
}

// A device in the middle, on both networks, posing as the adding device to the new one
// and as a new device to the adding one: it runs a handshake of its own with each and
// would relay between them. Each side's code then belongs to a different handshake.
void runRelay() {
    crypto::DefaultCryptoBackend backend;
    auto identity = std::make_shared<link::DeviceIdentity>(link::DeviceIdentity{
        backend.generateEd25519KeyPair(), backend.generateX25519KeyPair(), "Laptop", ""});
    auto peers = std::make_shared<link::InMemoryPeerStore>();
    link::LanRendezvous rendezvous(
        link::RendezvousOptions{std::nullopt, identity->displayName, identity->fingerprint(),
                                Pairing::kPairServiceType},
        link::LanRendezvous::Config{.dnsSd = false});
    std::unique_ptr<link::MessageChannel> fromNewDevice;
    // Takes ownership of the first incoming channel; others are not taken while that one is held.
    QObject::connect(&rendezvous, &link::Rendezvous::incoming, [&](link::MessageChannel* channel) {
        if (!fromNewDevice) fromNewDevice.reset(channel);
    });
    test::runTask(rendezvous.start());
    say("ready");
    std::optional<link::DiscoveredPeer> adding;
    const bool found = pumpUntil(
        [&] {
            for (const link::DiscoveredPeer& peer : rendezvous.mergedPeers()) {
                if (peer.host().starts_with("10.77.1.")) adding = peer;
            }
            // Both ends must be in hand before either handshake begins, or there would be nobody
            // to relay to.
            return adding.has_value() && fromNewDevice != nullptr;
        },
        90s);
    if (!found) {
        say("relay found nobody");
        return;
    }
    std::unique_ptr<link::SocketChannel> toAdding = test::runTask(link::connectToPeer(*adding));
    // The roles follow who connected: the relay responds to the new device, which dialled in, and
    // initiates towards the adding device, which it dialled itself.
    auto towardsNew = link::DeviceLink::establish(backend, std::move(fromNewDevice), identity, peers,
                                                  link::HandshakeRole::responder);
    auto towardsAdding = link::DeviceLink::establish(backend, std::move(toAdding), identity, peers,
                                                     link::HandshakeRole::initiator);
    std::unique_ptr<link::DeviceLink> newSide = test::runTask(std::move(towardsNew), 60s);
    std::unique_ptr<link::DeviceLink> addingSide = test::runTask(std::move(towardsAdding), 60s);
    say("relaying");
    // It accepts towards both, hoping the user types the new device's code.
    auto confirmNew = newSide->confirm();
    auto confirmAdding = addingSide->confirm();
    // The two confirmations are held in locals and never awaited; pumping keeps them and both
    // links alive. If the parent finishes sooner, the destructor of its Child kills this process.
    test::pumpEvents(60s);
}

// The entry point of every child. In an ordinary run of the whole suite the role variable is unset
// and the test skips itself.
TEST(PairingNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside a namespace made by PairingNamespaceTest";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 3);
    test::qtApp();
    const QHostAddress address(parts[2]);
    // The new namespace starts without this address; the parent assigns it once the processes run.
    // Waiting here keeps discovery from starting on a network that is not there yet.
    ASSERT_TRUE(pumpUntil([&] { return QNetworkInterface::allAddresses().contains(address); }, 10s));
    if (parts[0] == "relay") {
        runRelay();
        return;
    }
    // Declared outside the container's scope, so the data folder outlives everything that may
    // still use it.
    test::IsolatedAppData data;
    {
        ProviderContainer container;
        if (parts[0] == "adding") {
            runAddingDevice(container, parts[1].toStdString());
        } else {
            runJoiningDevice(container, parts[1].toStdString());
        }
        // Pumped once with the container alive and once after it is gone, so work queued before or
        // during its teardown still gets its turn.
        test::pumpEvents(100ms);
    }
    test::pumpEvents(100ms);
}

// Packs role, way and address into one variable, separated by single spaces. The child splits on
// the same character and insists on three parts, so none of them may contain a space.
struct Child : test::NamespaceChild {
    bool start(const QString& role, const QString& how, const QString& address, const QString& control) {
        return NamespaceChild::start(kRoleVariable, role + ' ' + how + ' ' + address, kControlVariable, control,
                                     "PairingNamespaceChild.Run");
    }
};

class PairingNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A trial run of a harmless command: where namespaces are not permitted, the tests are
        // skipped instead of failing.
        if (!link::testing::runTool("unshare", {"-n", "true"})) {
            GTEST_SKIP() << "this machine does not allow network namespaces here";
        }
    }

    // Starts both devices in their namespaces and joins them.
    void startBoth(const QString& how) {
        const QString control = QString::fromStdString(m_control.path().string());
        ASSERT_TRUE(adding.start("adding", how, "10.77.0.1", control));
        ASSERT_TRUE(joining.start("joining", how, "10.77.0.2", control));
        // Joining needs the process ids, so both children must already be running.
        ASSERT_TRUE(test::joinChildren(adding, joining));
    }
    void tell(const std::string& name, const std::string& line) {
        // One line per file, since readControl returns only the first. The file name is the key
        // the child polls for.
        std::ofstream(m_control.path() / name) << line << "\n";
    }
    bool waitFor(Child& child, const std::string& line, std::chrono::milliseconds limit = 120s) {
        return child.waitFor(line, limit);
    }
    // Shows the standard output gathered so far by said() and lineAfter(). Standard error is
    // drained by the call, so a second call shows only what came in between.
    std::string outputs() {
        return "adding device:\n" + adding.output.toStdString() + adding.process->readAllStandardError().toStdString() +
               "\njoining device:\n" + joining.output.toStdString() +
               joining.process->readAllStandardError().toStdString();
    }

    // Declared before the children and so destroyed after them: they are killed before their
    // control folder disappears.
    test::TempDir m_control;
    Child adding;
    Child joining;
};

TEST_F(PairingNamespaceTest, TheNewDeviceSearchesTheCodeIsTypedTheVaultArrivesAndBothSync) {
    startBoth("code");
    ASSERT_TRUE(waitFor(adding, "ready")) << outputs();
    std::optional<std::string> code;
    // The condition stores the code as a side effect, so it is filled in whenever the assertion
    // passes.
    ASSERT_TRUE(pumpUntil([&] { return (code = joining.lineAfter("code ")).has_value(); }, 120s)) << outputs();
    tell("code", *code);
    ASSERT_TRUE(waitFor(adding, "added")) << outputs();
    ASSERT_TRUE(waitFor(joining, "joined")) << outputs();
    EXPECT_TRUE(waitFor(joining, "has Passport")) << outputs();
    EXPECT_TRUE(waitFor(adding, "saw From phone")) << outputs();
    EXPECT_TRUE(waitFor(joining, "saw From laptop")) << outputs();
}

TEST_F(PairingNamespaceTest, ADeviceInTheMiddleIsRefused) {
    // The adding device on one network, the new device on another, and a device in the
    // middle on both.
    const QString control = QString::fromStdString(m_control.path().string());
    Child relay;
    ASSERT_TRUE(adding.start("adding", "code", "10.77.1.1", control));
    ASSERT_TRUE(joining.start("joining", "code", "10.77.2.1", control));
    ASSERT_TRUE(relay.start("relay", "code", "10.77.2.2", control));
    const qint64 pids[3] = {adding.process->processId(), joining.process->processId(), relay.process->processId()};
    // A started process may not have entered its new namespace yet. Moving a veth end by process
    // id too early would put it in the namespace the process is about to leave.
    for (qint64 pid : pids) ASSERT_TRUE(link::testing::waitForOwnNetworkNamespace(pid));
    const auto pid = [](qint64 p) { return QString::number(p); };
    ASSERT_TRUE(link::testing::runTool("ip", {"link", "add", "vA", "netns", pid(pids[0]), "type", "veth", "peer",
                                              "name", "vMA", "netns", pid(pids[2])}));
    ASSERT_TRUE(link::testing::runTool("ip", {"link", "add", "vB", "netns", pid(pids[1]), "type", "veth", "peer",
                                              "name", "vMB", "netns", pid(pids[2])}));
    const auto configure = test::configureNamespace;
    ASSERT_TRUE(configure(pids[0], "vA", "10.77.1.1"));
    ASSERT_TRUE(configure(pids[2], "vMA", "10.77.1.2"));
    ASSERT_TRUE(configure(pids[1], "vB", "10.77.2.1"));
    ASSERT_TRUE(configure(pids[2], "vMB", "10.77.2.2"));

    std::optional<std::string> code;
    ASSERT_TRUE(pumpUntil([&] { return (code = joining.lineAfter("code ")).has_value(); }, 120s))
        << outputs() << relay.output.toStdString();
    // The user reads the new device's code and types it on the adding device.
    tell("code", *code);
    EXPECT_TRUE(waitFor(adding, "code refused")) << outputs() << relay.output.toStdString();
    // These two look at the output once, without waiting: by the time the code is refused, neither
    // side may have reported success.
    EXPECT_FALSE(adding.said("added"));
    EXPECT_FALSE(joining.said("joined"));
}

TEST_F(PairingNamespaceTest, TheNewDeviceShowsAQrCodeAndTheOtherScansIt) {
    startBoth("qr");
    ASSERT_TRUE(waitFor(adding, "ready")) << outputs();
    std::optional<std::string> text;
    ASSERT_TRUE(pumpUntil([&] { return (text = joining.lineAfter("qr ")).has_value(); }, 60s)) << outputs();
    const auto message = link::QrHandshakeMessage::tryParse(*text);
    ASSERT_TRUE(message.has_value());
    // Exactly one host is expected, the veth address; the loopback that configureNamespace also
    // brings up must not be offered.
    EXPECT_EQ(message->hosts, std::vector<std::string>{"10.77.0.2"});
    // The text is handed over unchanged, and since only one line is read back it has to fit on a
    // single line.
    tell("qr", *text);
    ASSERT_TRUE(waitFor(adding, "added")) << outputs();
    ASSERT_TRUE(waitFor(joining, "joined")) << outputs();
    EXPECT_TRUE(waitFor(joining, "has Passport")) << outputs();
}

}  // namespace
}  // namespace ostrel
