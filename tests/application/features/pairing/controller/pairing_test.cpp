// Two pairing controllers, one on a new device and one on a device with the vault open,
// over in-memory channels or real loopback sockets, with fake program services and a
// fake clock for every pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <mutex>

#include <QRegularExpression>
#include <QTcpSocket>
#include <QtGlobal>

#include "application/features/pairing/controller/pairing.h"
#include "application/data/repositories/guess_lockout.h"
#include "common/completer.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/base64.h"
#include "link/in_memory_peer_store.h"
#include "link/rendezvous/connect_ladder.h"
#include "link/pairing/device_link.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/lan_listener.h"
#include "link/transport/socket_channel.h"
#include "tests/application/test_vault_session.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/support/qt/run_task.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Runs the Qt event loop in 5 ms slices until the condition holds, checking it before the first
// slice, so a condition that is already true passes at once. The limit is measured on the real
// steady clock, not the fake ones. A timeout only returns false, so callers wrap the call in
// ASSERT_TRUE or EXPECT_TRUE.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        test::pumpEvents(5ms);
    }
    return true;
}

// Keeps the lockout record in memory where tests can read it. FakeServices holds the store and
// makes a new GuessLockout over it for each request, so the failure count lives here and not in
// the short-lived lockout object.
class MemoryLockoutStore final : public LockoutStore {
public:
    LockoutRecord load() override { return record; }
    void save(const LockoutRecord& r) override { record = r; }
    LockoutRecord record;
};

// A rung that hands over whatever channel the test queued, or reaches nothing.
class QueuedRung final : public link::LadderRung {
public:
    explicit QueuedRung(std::optional<link::RungLink> link) : m_link(std::move(link)) {}
    link::ConnectVia via() const override { return link::ConnectVia::wifi; }
    // Moves the link out, so a rung can deliver it once. That is enough because makeLadder builds
    // a new rung for each search.
    QCoro::Task<std::optional<link::RungLink>> run(link::LadderDisposal) override {
        co_return std::move(m_link);
    }

private:
    std::optional<link::RungLink> m_link;
};

struct FakeServices;

// Writes what the controller asks of the hotspot into the owning FakeServices, because hotspot()
// hands out a new object on each call and a count kept here would be lost with it. It holds a
// plain reference, so the services must outlive it.
struct FakeHotspot final : PairingHotspot {
    explicit FakeHotspot(FakeServices& owner) : owner(owner) {}
    QCoro::Task<bool> canHost() override;
    QCoro::Task<link::HotspotCredentials> host(link::HotspotCredentials wanted) override;
    QCoro::Task<bool> join(link::HotspotCredentials) override { co_return false; }
    QCoro::Task<void> stop() override;
    FakeServices& owner;
};

// The whole outside world of one device. The controller calls the overrides, which mostly count or
// record the call and finish without waiting; the tests set the plain fields beforehand and read
// them afterwards. Pauses, the identity gate and the socket calls are the places where a coroutine
// can really stay suspended.
struct FakeServices final : PairingServices {
    // Each instance generates its own signing and exchange keys, so two FakeServices are two
    // distinct devices even if they were given the same name.
    explicit FakeServices(std::string name, std::string signature = "") {
        identityValue = std::make_shared<link::DeviceIdentity>(link::DeviceIdentity{
            cryptoBackend.generateEd25519KeyPair(), cryptoBackend.generateX25519KeyPair(), name, signature});
    }

    crypto::DefaultCryptoBackend cryptoBackend;
    std::shared_ptr<const link::DeviceIdentity> identityValue;
    std::shared_ptr<link::InMemoryPeerStore> peers = std::make_shared<link::InMemoryPeerStore>();
    // When set, identity() stays suspended until the test completes the gate. The test keeps its
    // own copy of the completer and completes that one, which relies on copies sharing one state.
    std::optional<Completer<bool>> identityGate;

    // The next links the automatic search reaches; empty: it reaches nothing.
    std::vector<std::unique_ptr<link::MessageChannel>> ladderLinks;
    // Counts every search started, including those with nothing to reach, which is how tests tell
    // a new attempt from a quiet controller.
    int laddersMade = 0;

    // Pauses: each ends when the test moves the clock past it.
    std::int64_t now = 0;
    // Pending pauses as pairs of the absolute fake time they end at and the completer that wakes
    // the waiting coroutine.
    std::vector<std::pair<std::int64_t, Completer<bool>>> pauses;
    std::vector<std::chrono::milliseconds> waited;
    // Due pauses leave the list before any is completed, and the loop walks a copy, because a
    // resumed coroutine may call wait() again and append to the list. Example: a pause of 2000 ms
    // begun at 0 ends at 2000, so advance(2000ms) completes it; if the coroutine then waits
    // another 2000 ms, that entry is due at 4000 and stays pending.
    void advance(std::chrono::milliseconds ms) {
        now += ms.count();
        auto due = pauses;
        std::erase_if(pauses, [&](const auto& p) { return p.first <= now; });
        for (auto& [at, done] : due) {
            if (at <= now) done.complete(true);
        }
    }

    // The number of holdAlive tokens still in existence. Tests wait for zero to see that a run has
    // let go of everything it held.
    int held = 0;
    bool master = true;
    int reconciled = 0;
    // Returned by staleMemberFor whatever identity it is asked about, so setting it makes any
    // joining device look like one that the directory already lists.
    std::optional<StaleMember> stale;
    std::vector<std::string> removed;
    std::vector<std::string> admitted;
    Bytes received;
    int autoSyncStarts = 0;
    int unlocks = 0;
    std::vector<std::string> renamed;
    int syncs = 0;
    int sessionsOpened = 0;
    std::vector<std::pair<std::string, std::optional<QString>>> linked;
    test::FakeClock clock;
    std::shared_ptr<MemoryLockoutStore> lockoutStore = std::make_shared<MemoryLockoutStore>();
    std::vector<std::string> hosts;
    std::vector<std::string> dialled;

    crypto::CryptoBackend& backend() override { return cryptoBackend; }
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() override {
        if (identityGate) {
            // The coroutine awaits its own copy, so it does not depend on the optional member
            // while it is suspended.
            Completer<bool> gate = *identityGate;
            co_await gate;
        }
        co_return std::shared_ptr<const link::DeviceIdentity>(identityValue);
    }
    QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() override {
        co_return std::shared_ptr<link::PeerStore>(peers);
    }
    // Each search takes the oldest queued channel, one per ladder. With an empty queue the rung
    // carries no link, which the controller sees as a search that reached nothing.
    std::unique_ptr<link::ConnectLadder> makeLadder(std::shared_ptr<const link::DeviceIdentity>) override {
        ++laddersMade;
        std::optional<link::RungLink> link;
        if (!ladderLinks.empty()) {
            link = link::RungLink{std::move(ladderLinks.front()), true, {}};
            ladderLinks.erase(ladderLinks.begin());
        }
        std::vector<std::unique_ptr<link::LadderRung>> rungs;
        rungs.push_back(std::make_unique<QueuedRung>(std::move(link)));
        return std::make_unique<link::ConnectLadder>(std::move(rungs));
    }
    // Suspends until advance() moves the fake time past the end; real time plays no part. The
    // duration is recorded before the pause is listed, so a test that sees a pending pause can
    // read its length from waited.back().
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override {
        waited.push_back(duration);
        Completer<bool> done;
        pauses.emplace_back(now + duration.count(), done);
        co_await done;
    }
    std::shared_ptr<void> holdAlive() override {
        ++held;
        // A shared_ptr built from a null pointer and a deleter still runs that deleter when its
        // last copy goes, so the count falls exactly once per token. The deleter captures this, so
        // the services must outlive each token.
        return std::shared_ptr<void>(nullptr, [this](void*) { --held; });
    }
    bool masterSessionOpen() override { return master; }
    QCoro::Task<void> reconcileDirectory() override {
        ++reconciled;
        co_return;
    }
    QCoro::Task<std::optional<StaleMember>> staleMemberFor(std::string, Bytes) override {
        co_return std::optional<StaleMember>(stale);
    }
    QCoro::Task<void> removeMember(StaleMember member) override {
        removed.push_back(member.name);
        co_return;
    }
    QCoro::Task<void> admit(Bytes, Bytes, std::string name, std::string) override {
        admitted.push_back(name);
        co_return;
    }
    // Sends a fixed text in place of a vault. The other device's receiveOnce stores it in
    // received, so one comparison there proves that the payload crossed the link.
    QCoro::Task<void> sendFullVault(link::DeviceLink& link) override {
        QCoro::Task<void> sending = link.send(toBytes("the whole vault"));
        co_await std::move(sending);
    }
    QCoro::Task<void> startAutoSync() override {
        ++autoSyncStarts;
        co_return;
    }
    // Takes a single message. An empty optional means the link ended first, and that becomes an
    // exception so that the controller sees a failed transfer and not an empty vault.
    QCoro::Task<void> receiveOnce(link::DeviceLink& link) override {
        QCoro::Task<std::optional<Bytes>> arriving = link.incoming();
        std::optional<Bytes> payload = co_await std::move(arriving);
        if (!payload) throw std::runtime_error("the link ended before the vault");
        received = *payload;
    }
    // The password alone picks the outcome: "master" succeeds, "decoy" opens a decoy and anything
    // else fails. The counter rises on each call, so a test can tell a refused password from one
    // that was never tried.
    QCoro::Task<crypto::UnlockOutcome> unlock(std::string password) override {
        ++unlocks;
        if (password == "master") co_return crypto::UnlockOutcome{crypto::UnlockSuccess{test::makeVaultSession(cryptoBackend)}};
        if (password == "decoy") co_return crypto::UnlockOutcome{crypto::UnlockDecoy{test::makeVaultSession(cryptoBackend)}};
        co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    }
    // A new object each time over the same store and fake clock, so failures add up across
    // attempts and the delay ends only when the test moves that clock.
    std::unique_ptr<GuessLockout> lockout() override { return std::make_unique<GuessLockout>(lockoutStore, clock.asFunction()); }
    QCoro::Task<void> renameDevice(std::string name) override {
        renamed.push_back(name);
        co_return;
    }
    QCoro::Task<void> syncNow() override {
        ++syncs;
        co_return;
    }
    void openSession(crypto::VaultSession) override { ++sessionsOpened; }
    void recordLinked(std::string peerName, std::optional<QString> transport) override {
        linked.emplace_back(peerName, transport);
    }
    std::vector<std::string> localHosts() override { return hosts; }
    QCoro::Task<std::unique_ptr<link::LanListener>> bindListener() override { return link::LanListener::bind(); }
    // Dials a real socket with a limit of two seconds. The host is recorded before connecting, so
    // failed attempts are listed too.
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(std::string host, int port) override {
        dialled.push_back(host);
        link::DiscoveredPeer peer{"", {host}, port, std::nullopt, std::nullopt};
        QCoro::Task<std::unique_ptr<link::SocketChannel>> connecting = link::connectToPeer(peer, 2s);
        std::unique_ptr<link::SocketChannel> channel = co_await std::move(connecting);
        co_return std::unique_ptr<link::MessageChannel>(std::move(channel));
    }
    // Gives no advertiser, so a shown code carries no Bluetooth token and can be reached only
    // through the hosts that the test sets.
    QCoro::Task<std::unique_ptr<link::QrAdvertiser>> advertiseQr(std::string) override {
        co_return std::unique_ptr<link::QrAdvertiser>();
    }
    bool bluetoothPoweredOn() override { return false; }
    QCoro::Task<std::unique_ptr<link::MessageChannel>> connectQrBluetooth(std::string) override {
        throw std::runtime_error("no radio");
    }
    bool canHost = false;
    std::vector<link::HotspotCredentials> hosted;
    int hotspotStops = 0;
    std::unique_ptr<PairingHotspot> hotspot() override { return std::make_unique<FakeHotspot>(*this); }
    std::unique_ptr<HostProximity> hostProximity() override { return nullptr; }
};

// These bodies stand here because they use members of FakeServices, which was only declared, not
// defined, where FakeHotspot was written.
QCoro::Task<bool> FakeHotspot::canHost() { co_return owner.canHost; }
QCoro::Task<link::HotspotCredentials> FakeHotspot::host(link::HotspotCredentials wanted) {
    // A clone is recorded because the credentials themselves go back to the caller, and tests
    // later compare the passphrases of two runs.
    owner.hosted.push_back(wanted.clone());
    co_return wanted;
}
QCoro::Task<void> FakeHotspot::stop() {
    ++owner.hotspotStops;
    co_return;
}

// Keeps the debug lines written while it lives.
class LogCapture {
public:
    // Qt takes a plain function pointer as message handler, so the lambda can capture nothing and
    // the lines and their mutex have to be static. The lock is there because Qt may call the
    // handler from any thread. Messages are not passed on to the previous handler while this one
    // is installed.
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            std::lock_guard lock(mutex());
            lines().push_back(text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    QtMessageHandler m_previous = nullptr;
};

// GoogleTest builds a new fixture for each test, so keys, peer stores, clocks and counters start
// fresh. The services are declared before the controllers that use them.
class PairingTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    std::shared_ptr<FakeServices> newDevice = std::make_shared<FakeServices>("Phone", "machine-2");
    std::shared_ptr<FakeServices> vaultDevice = std::make_shared<FakeServices>("Laptop", "machine-1");
    Pairing joiner{newDevice};
    Pairing adder{vaultDevice};

    // The new device searches and reaches the adding device through its presence.
    void connectTheTwo() {
        // The channel has to be queued before joinAuto, because the join takes whatever is in the
        // queue when it builds its ladder. Both flows are only started here; the caller must pump
        // events, usually through reach, for them to meet.
        auto [near, far] = test::makeMemoryChannelPair();
        newDevice->ladderLinks.push_back(std::move(near));
        detachTask(joiner.joinAuto());
        detachTask(adder.handleLink(std::move(far), false));
    }
    // Hands the controller a new incoming link: true when it closed it.
    bool offerAndSeeClosed(Pairing& p) {
        auto [near, far] = test::makeMemoryChannelPair();
        bool ended = false;
        // The handler is connected before listen(), so an end that arrives straight away is not
        // missed.
        QObject::connect(near.get(), &link::MessageChannel::incomingEnded, [&] { ended = true; });
        near->listen();
        runTask(p.handleLink(std::move(far), false));
        return pumpUntil([&] { return ended; });
    }
    void detachTask(QCoro::Task<void> task) { m_running.push_back(std::move(task)); }
    // Looks at the phase between slices of the event loop, so a phase that comes and goes within
    // one slice can be missed. Wait only for phases that last until the test acts or that end a
    // run; use the changed signal to see the others.
    bool reach(Pairing& p, PairingPhase phase) {
        return pumpUntil([&] { return p.state().phase == phase; });
    }
    // Both sides through the code: the joiner ends awaiting the password.
    void pairByCode() {
        // The code is read from the joiner's state and typed into the adder, as a user would carry
        // it. A failed ASSERT leaves only this helper and not the test that called it, so the
        // first failure reported is the one to look at.
        connectTheTwo();
        ASSERT_TRUE(reach(joiner, PairingPhase::showCode));
        ASSERT_TRUE(reach(adder, PairingPhase::enterCode));
        ASSERT_TRUE(runTask(adder.submitCode(*joiner.state().code)));
        ASSERT_TRUE(reach(adder, PairingPhase::done));
        ASSERT_TRUE(reach(joiner, PairingPhase::awaitingPassword));
    }

    // Keeps the tasks of flows that the test does not await. Declared last, so it is destroyed
    // before the controllers and services that those tasks use.
    std::vector<QCoro::Task<void>> m_running;
};

TEST_F(PairingTest, ACodePairingCopiesTheVaultAndTheMasterPasswordFinishesIt) {
    LogCapture log;
    connectTheTwo();
    ASSERT_TRUE(reach(joiner, PairingPhase::showCode));
    ASSERT_TRUE(reach(adder, PairingPhase::enterCode));
    const QString code = *joiner.state().code;
    EXPECT_TRUE(QRegularExpression("^\\d{3} \\d{3}$").match(code).hasMatch()) << code.toStdString();
    EXPECT_EQ(joiner.state().peerName, "Laptop");
    EXPECT_EQ(adder.state().peerName, "Phone");
    EXPECT_TRUE(joiner.state().isJoiner);
    EXPECT_FALSE(adder.state().isJoiner);

    // A wrong code changes nothing; the right one typed with spaces anywhere matches.
    QString wrong = code;
    // Changes the first digit to one that surely differs: "123 456" becomes "223 456", while "523
    // 456" becomes "123 456". The result keeps the right form, so it is refused for its value
    // alone.
    wrong[0] = wrong[0] == '1' ? '2' : '1';
    EXPECT_FALSE(runTask(adder.submitCode(wrong)));
    EXPECT_EQ(adder.state().phase, PairingPhase::enterCode);
    QString spaced;
    const QString digits = QString(code).remove(' ');
    // With the code "123 456" this types each digit followed by a tab and a space, so the match
    // has to ignore every kind of blank and not just the one in the middle.
    for (const QChar c : digits) spaced += QString(c) + "\t ";
    EXPECT_TRUE(runTask(adder.submitCode(spaced)));
    ASSERT_TRUE(reach(adder, PairingPhase::done));
    ASSERT_TRUE(reach(joiner, PairingPhase::awaitingPassword));
    EXPECT_EQ(newDevice->received, toBytes("the whole vault"));
    EXPECT_EQ(vaultDevice->admitted, std::vector<std::string>{"Phone"});
    EXPECT_EQ(vaultDevice->autoSyncStarts, 1);
    ASSERT_EQ(vaultDevice->linked.size(), 1u);
    EXPECT_EQ(vaultDevice->linked[0].first, "Phone");
    EXPECT_EQ(vaultDevice->linked[0].second, std::nullopt);  // the adding device never knows the way

    // A wrong password or a decoy keeps the run at the password; the master one ends it.
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(runTask(joiner.completeJoin("nope", "x"))));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockDecoy>(runTask(joiner.completeJoin("decoy", "x"))));
    EXPECT_EQ(joiner.state().phase, PairingPhase::awaitingPassword);
    // A decoy unlock must not open a session here: the join goes on waiting as if the password had
    // been wrong.
    EXPECT_EQ(newDevice->sessionsOpened, 0);
    EXPECT_TRUE(newDevice->renamed.empty());
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(runTask(joiner.completeJoin("master", "  Work phone "))));
    EXPECT_EQ(joiner.state().phase, PairingPhase::done);
    // The name is trimmed before it is used, and giving one also leads to the immediate sync
    // counted on the next line.
    EXPECT_EQ(newDevice->renamed, std::vector<std::string>{"Work phone"});
    EXPECT_EQ(newDevice->syncs, 1);
    EXPECT_EQ(newDevice->sessionsOpened, 1);
    ASSERT_EQ(newDevice->linked.size(), 1u);
    // The label comes from the wifi value that QueuedRung reports. Only the side that searched
    // learns which way the link was made.
    EXPECT_EQ(newDevice->linked[0].second, "Wi-Fi");
    EXPECT_TRUE(pumpUntil([&] { return newDevice->held == 0 && vaultDevice->held == 0; }));

    // Neither the code nor a device name reaches a log line.
    const QStringList lines = LogCapture::lines();
    // Without this check the loop below would pass on an empty capture and prove nothing. The code
    // is then looked for both with and without its space.
    EXPECT_FALSE(lines.filter("OSTREL-PAIR").isEmpty());
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QString(code).remove(' '))) << line.toStdString();
        EXPECT_FALSE(line.contains(code)) << line.toStdString();
        EXPECT_FALSE(line.contains("Phone") || line.contains("Laptop")) << line.toStdString();
    }
}

TEST_F(PairingTest, ABlankNameOnTheJoinKeepsTheNameAndSkipsTheImmediateSync) {
    pairByCode();
    // Three spaces trim to nothing, so there is no new name to store and none to spread with a
    // sync.
    runTask(joiner.completeJoin("master", "   "));
    EXPECT_EQ(joiner.state().phase, PairingPhase::done);
    EXPECT_TRUE(newDevice->renamed.empty());
    EXPECT_EQ(newDevice->syncs, 0);
}

TEST_F(PairingTest, DevicesThatKnowEachOtherSkipTheCode) {
    pairByCode();
    runTask(joiner.completeJoin("master", ""));
    // A finished run still occupies its controller, so both need a reset before they accept
    // another link. The peer stores belong to the services and survive it, and they are what lets
    // the second run skip the code.
    adder.resetForNewSession();
    joiner.resetForNewSession();
    std::vector<PairingPhase> seen;
    // Connected only after the reset, so the showCode phase of the first pairing is not in the
    // list. Recording each change also catches a code shown too briefly for reach to notice.
    QObject::connect(&joiner, &PairingStateHolder::changed, [&] { seen.push_back(joiner.state().phase); });
    connectTheTwo();
    ASSERT_TRUE(reach(adder, PairingPhase::done));
    ASSERT_TRUE(reach(joiner, PairingPhase::awaitingPassword));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), PairingPhase::showCode), 0);
    EXPECT_FALSE(joiner.state().code.has_value());
}

TEST_F(PairingTest, AnAutomaticJoinThatReachesNothingCountsItsReconnectsThenFails) {
    std::vector<QString> texts;
    QObject::connect(&joiner, &PairingStateHolder::changed, [&] {
        // The signal can fire several times with the same text, so a text is added only when it
        // differs from the last one. The list then holds one entry per retry.
        if (joiner.state().phase == PairingPhase::connecting && joiner.state().error &&
            (texts.empty() || texts.back() != *joiner.state().error)) {
            texts.push_back(*joiner.state().error);
        }
    });
    detachTask(joiner.joinAuto());
    for (int attempt = 1; attempt <= PairingJoin::kMaxRetries; ++attempt) {
        // When attempt n begins, n ladders have been built and one pause is pending. Moving the
        // clock ends that pause and builds ladder n + 1. advance() has already dropped the old
        // entry, so a size of one here always means the new pause.
        ASSERT_TRUE(pumpUntil([&] { return newDevice->pauses.size() == 1; })) << attempt;
        EXPECT_EQ(newDevice->waited.back(), 2000ms);
        EXPECT_EQ(newDevice->laddersMade, attempt);
        newDevice->advance(2000ms);
        ASSERT_TRUE(pumpUntil([&] { return newDevice->laddersMade == attempt + 1; }));
    }
    EXPECT_EQ(texts, (std::vector<QString>{PairingJoin::reconnectingText(1), PairingJoin::reconnectingText(2),
                                           PairingJoin::reconnectingText(3), PairingJoin::reconnectingText(4)}));
    EXPECT_EQ(PairingJoin::reconnectingText(4), QStringLiteral("Connection lost — reconnecting (try 4 of 4)…"));
    ASSERT_TRUE(reach(joiner, PairingPhase::failed));
    EXPECT_EQ(joiner.state().error, PairingHandshake::kCouldNotReach);
    // One first search and four retries make five ladders, so the failure comes only after the
    // last retry has also found nothing.
    EXPECT_EQ(newDevice->laddersMade, 5);
    EXPECT_EQ(newDevice->held, 0);

    // Try again starts from no retries.
    detachTask(joiner.retry());
    ASSERT_TRUE(pumpUntil([&] { return newDevice->laddersMade == 6; }));
    EXPECT_EQ(joiner.state().phase, PairingPhase::connecting);
    // The reconnecting text appears only from the first retry on, so an empty error shows that the
    // count went back to zero.
    EXPECT_FALSE(joiner.state().error.has_value());
}

TEST_F(PairingTest, CancelDuringTheRetryPauseEndsTheJoin) {
    detachTask(joiner.joinAuto());
    ASSERT_TRUE(pumpUntil([&] { return newDevice->pauses.size() == 1; }));
    runTask(joiner.cancel());
    EXPECT_EQ(joiner.state(), PairingState{});
    // The pause outlives the cancel in the fake list, so this wakes the join afterwards. It has to
    // notice that it was cancelled, or it would build a second ladder and leave idle again.
    newDevice->advance(2000ms);
    test::pumpEvents(50ms);
    EXPECT_EQ(joiner.state(), PairingState{});
    EXPECT_EQ(newDevice->laddersMade, 1);
    EXPECT_TRUE(pumpUntil([&] { return newDevice->held == 0; }));
}

TEST_F(PairingTest, CancelWhileTheIdentityIsAwaitedBuildsNoSearch) {
    Completer<bool> gate;
    newDevice->identityGate = gate;
    detachTask(joiner.joinAuto());
    test::pumpEvents();
    runTask(joiner.cancel());
    // The join resumes from identity() only now, after the cancel. It must check that its run is
    // still current before it goes on to build a ladder.
    gate.complete(true);
    test::pumpEvents(50ms);
    EXPECT_EQ(newDevice->laddersMade, 0);
    EXPECT_EQ(joiner.state(), PairingState{});
}

TEST_F(PairingTest, TryAgainActsOnlyAfterAFailedAutomaticJoin) {
    // An automatic join in this process that found nothing; then this device shows a QR
    // code to add another and that fails: "Try again" must not start a join here.
    detachTask(joiner.joinAuto());
    for (int attempt = 1; attempt <= PairingJoin::kMaxRetries; ++attempt) {
        ASSERT_TRUE(pumpUntil([&] { return newDevice->pauses.size() == 1; }));
        newDevice->advance(2000ms);
    }
    ASSERT_TRUE(reach(joiner, PairingPhase::failed));
    newDevice->master = true;
    // This device has no hosts and no Bluetooth advertiser, so a shown code could not be found by
    // anyone and the run fails at once. The phase is then the same as after a failed join, so
    // retry() cannot decide by the phase alone.
    runTask(joiner.pairByQrShow(false));
    ASSERT_EQ(joiner.state().phase, PairingPhase::failed);
    EXPECT_EQ(joiner.state().error, PairingQrShow::kNotFindable);
    const int ladders = newDevice->laddersMade;
    runTask(joiner.retry());
    test::pumpEvents();
    EXPECT_EQ(joiner.state().phase, PairingPhase::failed);
    EXPECT_EQ(newDevice->laddersMade, ladders);
}

TEST_F(PairingTest, BreaksEndEachSideItsOwnWay) {
    // The adding device returns to idle, never to failed; the joining device, told "no",
    // says so at once instead of searching again (which would only ask the same user
    // again).
    connectTheTwo();
    ASSERT_TRUE(reach(adder, PairingPhase::enterCode));
    ASSERT_TRUE(reach(joiner, PairingPhase::showCode));
    const int ladders = newDevice->laddersMade;
    runTask(adder.cancel());
    EXPECT_EQ(adder.state(), PairingState{});
    ASSERT_TRUE(reach(joiner, PairingPhase::failed));
    EXPECT_EQ(joiner.state().error, PairingHandshake::kPeerDidNotConfirm);
    test::pumpEvents(50ms);
    // No pending pause means that no reconnect is waiting; the ladder count alone would not show
    // one that is due later.
    EXPECT_TRUE(newDevice->pauses.empty());
    EXPECT_EQ(newDevice->laddersMade, ladders);
    // Its user may search again by hand.
    detachTask(joiner.retry());
    EXPECT_TRUE(pumpUntil([&] { return newDevice->laddersMade == ladders + 1; }));

    // Now the joining device gives up: the adding device's run breaks to idle.
    runTask(joiner.cancel());
    // The test holds the other end and sends nothing, so the adder stays in connecting until the
    // channel closes under it.
    auto [near, far] = test::makeMemoryChannelPair();
    detachTask(adder.handleLink(std::move(far), false));
    ASSERT_TRUE(reach(adder, PairingPhase::connecting));
    runTask(near->close());
    ASSERT_TRUE(pumpUntil([&] { return adder.state() == PairingState{}; }));
}

TEST_F(PairingTest, ASecondChannelWhileBusyIsClosedAndChangesNothing) {
    connectTheTwo();
    ASSERT_TRUE(reach(adder, PairingPhase::enterCode));
    const PairingState before = adder.state();
    EXPECT_TRUE(offerAndSeeClosed(adder));
    EXPECT_EQ(adder.state(), before);

    // Also after a completed run that nobody reset.
    ASSERT_TRUE(runTask(adder.submitCode(*joiner.state().code)));
    // The done phase still counts as busy until resetForNewSession, so the screen showing the
    // result is not replaced by a newcomer.
    ASSERT_TRUE(reach(adder, PairingPhase::done));
    EXPECT_TRUE(offerAndSeeClosed(adder));
    EXPECT_EQ(adder.state().phase, PairingPhase::done);
}

TEST_F(PairingTest, OnlyAMasterSessionAddsADevice) {
    vaultDevice->master = false;
    EXPECT_TRUE(offerAndSeeClosed(adder));
    EXPECT_EQ(adder.state(), PairingState{});
    EXPECT_FALSE(adder.canAdd());

    // A host is set so that the failure can come only from the missing master session and not from
    // having no address to show. A refused incoming link leaves the state idle, while this action,
    // started by the user, gets an error.
    vaultDevice->hosts = {"127.0.0.1"};
    runTask(adder.pairByQrShow(false));
    EXPECT_EQ(adder.state().phase, PairingPhase::failed);
    EXPECT_EQ(adder.state().error, PairingRun::kMasterOnly);
    EXPECT_FALSE(adder.state().qrPayload.has_value());
}

TEST_F(PairingTest, ReplacingAnExistingMemberAsksFirst) {
    // The two filler keys match no generated key, so this entry cannot be mistaken for the adding
    // device itself.
    vaultDevice->stale = StaleMember{"Old phone", Bytes(32, 1), Bytes(32, 2)};
    connectTheTwo();
    ASSERT_TRUE(reach(adder, PairingPhase::enterCode));
    ASSERT_TRUE(runTask(adder.submitCode(*joiner.state().code)));
    ASSERT_TRUE(reach(adder, PairingPhase::confirmAdd));
    EXPECT_EQ(adder.state().replacesDevice, "Old phone");
    EXPECT_EQ(adder.state().peerName, "Phone");
    // Up to the answer nothing may have happened that cannot be undone: the old member is still
    // there, the new one is not admitted and no vault bytes have left.
    EXPECT_TRUE(vaultDevice->removed.empty());
    EXPECT_TRUE(vaultDevice->admitted.empty());
    EXPECT_TRUE(newDevice->received.empty());

    runTask(adder.answerReplace(true));
    ASSERT_TRUE(reach(adder, PairingPhase::done));
    EXPECT_EQ(vaultDevice->removed, std::vector<std::string>{"Old phone"});
    EXPECT_EQ(vaultDevice->admitted, std::vector<std::string>{"Phone"});
    ASSERT_TRUE(reach(joiner, PairingPhase::awaitingPassword));
}

TEST_F(PairingTest, ThisDeviceIsNeverTheOneReplaced) {
    // Both devices run on one machine, so the directory's entry for the joining device's
    // signature is this device's own.
    vaultDevice->stale = StaleMember{"Laptop", vaultDevice->identityValue->signingKeyPair.publicKey, std::nullopt};
    // The helper waits for the adder to reach done by itself. If the controller took its own entry
    // for a stale member, it would stop at confirmAdd and that wait would time out.
    pairByCode();
    EXPECT_TRUE(vaultDevice->removed.empty());
    EXPECT_EQ(vaultDevice->admitted, std::vector<std::string>{"Phone"});
}

TEST_F(PairingTest, DecliningTheReplacementRemovesAndSendsNothing) {
    vaultDevice->stale = StaleMember{"Old phone", Bytes(32, 1), Bytes(32, 2)};
    connectTheTwo();
    ASSERT_TRUE(reach(adder, PairingPhase::enterCode));
    ASSERT_TRUE(runTask(adder.submitCode(*joiner.state().code)));
    ASSERT_TRUE(reach(adder, PairingPhase::confirmAdd));
    runTask(adder.answerReplace(false));
    EXPECT_EQ(adder.state(), PairingState{});
    test::pumpEvents(50ms);
    EXPECT_TRUE(vaultDevice->removed.empty());
    EXPECT_TRUE(vaultDevice->admitted.empty());
    EXPECT_TRUE(newDevice->received.empty());
    // The refused device must not be remembered as a peer either, or its next attempt would skip
    // the code.
    EXPECT_TRUE(runTask(vaultDevice->peers->all()).empty());
}

TEST_F(PairingTest, TheJoinPasswordSharesTheUnlockLockOut) {
    pairByCode();
    for (int i = 0; i < 3; ++i) runTask(joiner.completeJoin("wrong", ""));
    EXPECT_EQ(newDevice->unlocks, 3);
    EXPECT_GT(joiner.joinLockoutRemaining(), 0ms);
    // The record belongs to the shared store, so the same three failures count for any other
    // lockout made over it.
    EXPECT_EQ(newDevice->lockoutStore->record.failures, 3);
    // While locked out even the right password is not tried.
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(runTask(joiner.completeJoin("master", ""))));
    EXPECT_EQ(newDevice->unlocks, 3);
    EXPECT_EQ(joiner.state().phase, PairingPhase::awaitingPassword);
    // This is the lockout's own clock, separate from the one behind wait() and advance(). Moving
    // it by exactly the delay for three failures is enough for the next try, and the success then
    // clears the count.
    newDevice->clock.advance(GuessLockout::delayAfter(3));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(runTask(joiner.completeJoin("master", ""))));
    EXPECT_EQ(newDevice->lockoutStore->record.failures, 0);
}

// ---- QR codes over real loopback sockets ----

TEST_F(PairingTest, TheFirstDeviceToReachAShownCodeWinsAndTheNextIsClosed) {
    vaultDevice->hosts = {"127.0.0.1"};
    detachTask(adder.pairByQrShow(false));
    // The payload appears once the listener is bound, because the code has to carry the real port.
    ASSERT_TRUE(pumpUntil([&] { return adder.state().qrPayload.has_value(); }));
    EXPECT_EQ(adder.state().phase, PairingPhase::showingQr);
    const auto message = link::QrHandshakeMessage::tryParse(adder.state().qrPayload->toStdString());
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->hosts, std::vector<std::string>{"127.0.0.1"});
    ASSERT_TRUE(message->bindingSecret.has_value());
    EXPECT_EQ(link::fromBase64(*message->bindingSecret).size(), 32u);
    EXPECT_EQ(message->nonce.size(), 4u);
    // Follows from advertiseQr returning no advertiser: the token is left out, and the code offers
    // only the host and port.
    EXPECT_FALSE(message->bluetoothToken.has_value());

    detachTask(joiner.pairByQrScan(*message, true));
    // A scanned code always asks the user of the adding device here, even with nothing to replace;
    // the empty replacesDevice two lines down is what tells this question from the one about a
    // stale member.
    ASSERT_TRUE(reach(adder, PairingPhase::confirmAdd));
    EXPECT_EQ(adder.state().peerName, "Phone");
    EXPECT_FALSE(adder.state().replacesDevice.has_value());

    // A second device dialling the same code now finds nobody listening any more, or is
    // closed at once.
    link::DiscoveredPeer again{"", {"127.0.0.1"}, message->port, std::nullopt, std::nullopt};
    try {
        std::unique_ptr<link::SocketChannel> late = runTask(link::connectToPeer(again, 1s));
        bool ended = false;
        QObject::connect(late.get(), &link::MessageChannel::incomingEnded, [&] { ended = true; });
        late->listen();
        EXPECT_TRUE(pumpUntil([&] { return ended; }));
    } catch (const std::exception&) {
        // Refused before the connection opened: the same answer as closing it at once.
    }

    detachTask(adder.accept());
    ASSERT_TRUE(reach(adder, PairingPhase::done));
    ASSERT_TRUE(reach(joiner, PairingPhase::awaitingPassword));
    EXPECT_EQ(newDevice->received, toBytes("the whole vault"));
    EXPECT_EQ(vaultDevice->admitted, std::vector<std::string>{"Phone"});
}

TEST_F(PairingTest, TwoChannelsInTheSameTurnOnlyTheFirstPairs) {
    vaultDevice->hosts = {"127.0.0.1"};
    detachTask(adder.pairByQrShow(false));
    ASSERT_TRUE(pumpUntil([&] { return adder.state().qrPayload.has_value(); }));
    const auto message = link::QrHandshakeMessage::tryParse(adder.state().qrPayload->toStdString());
    ASSERT_TRUE(message.has_value());
    // Two raw connections land before the controller runs again.
    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(message->port));
    second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(message->port));
    // waitForConnected does not run the event loop, so the system completes both connections while
    // the controller stands still. Both are waiting when reach starts to pump, and one turn may
    // deliver them together.
    ASSERT_TRUE(first.waitForConnected(2000));
    ASSERT_TRUE(second.waitForConnected(2000));
    ASSERT_TRUE(reach(adder, PairingPhase::connecting));
    EXPECT_TRUE(pumpUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    // The first socket never sends a handshake, yet it keeps its place: the choice is made by
    // arrival and not by who speaks first.
    EXPECT_NE(first.state(), QAbstractSocket::UnconnectedState);
}

TEST_F(PairingTest, TheShownCodeChangesItsNonceEveryFourSeconds) {
    vaultDevice->hosts = {"127.0.0.1", "::1"};
    detachTask(adder.pairByQrShow(false));
    ASSERT_TRUE(pumpUntil([&] { return adder.state().qrPayload.has_value(); }));
    auto before = *link::QrHandshakeMessage::tryParse(adder.state().qrPayload->toStdString());
    // Starts with the first nonce and gains one per turn, so six are drawn in all. Asking for five
    // distinct ones allows a single repeat.
    std::set<std::string> nonces{before.nonce};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return !vaultDevice->pauses.empty(); }));
        EXPECT_EQ(vaultDevice->waited.back(), 4000ms);
        vaultDevice->advance(4000ms);
        test::pumpEvents();
        auto after = *link::QrHandshakeMessage::tryParse(adder.state().qrPayload->toStdString());
        nonces.insert(after.nonce);
        // With the nonce made equal, the comparison covers all the rest: hosts, port and secret
        // must stay the same, or a device that scanned an earlier picture could no longer connect.
        after.nonce = before.nonce;
        EXPECT_EQ(after, before);
    }
    EXPECT_GE(nonces.size(), 5u);  // two random bytes: a repeat is possible, not likely
    runTask(adder.cancel());
    // Ends the pause left over from before the cancel, to show that the refresh does not put a
    // code back on the screen.
    vaultDevice->advance(4000ms);
    test::pumpEvents();
    EXPECT_FALSE(adder.state().qrPayload.has_value());
}

TEST_F(PairingTest, APeerThatNeverProvesTheBindingIsNotAdded) {
    // Someone on the network reaches the shown listener first, without the code's secret:
    // the handshake completes, but it cannot prove the session key. It says "accept".
    vaultDevice->hosts = {"127.0.0.1"};
    detachTask(adder.pairByQrShow(false));
    ASSERT_TRUE(pumpUntil([&] { return adder.state().qrPayload.has_value(); }));
    const auto message = link::QrHandshakeMessage::tryParse(adder.state().qrPayload->toStdString());
    link::DiscoveredPeer shown{"", {"127.0.0.1"}, message->port, std::nullopt, std::nullopt};
    std::unique_ptr<link::SocketChannel> channel = runTask(link::connectToPeer(shown, 2s));
    auto intruder = std::make_shared<FakeServices>("Intruder");
    auto establishing = link::DeviceLink::establish(intruder->cryptoBackend, std::move(channel),
                                                    intruder->identityValue, intruder->peers,
                                                    link::HandshakeRole::initiator);
    std::unique_ptr<link::DeviceLink> link = runTask(std::move(establishing));
    // Held in a variable and not awaited, since the adder gives no answer while the proof is
    // missing and waiting for one would block the test.
    auto confirming = link->confirm();
    // Real time, because the messages travel over a real socket. The checks below expect something
    // not to happen, so they need a span in which it could have.
    test::pumpEvents(300ms);
    EXPECT_EQ(adder.state().phase, PairingPhase::connecting);
    EXPECT_TRUE(vaultDevice->admitted.empty());
    EXPECT_TRUE(runTask(vaultDevice->peers->all()).empty());
    runTask(adder.cancel());
}

TEST_F(PairingTest, APeerWithAGuessedBindingIsRefused) {
    vaultDevice->hosts = {"127.0.0.1"};
    detachTask(adder.pairByQrShow(false));
    ASSERT_TRUE(pumpUntil([&] { return adder.state().qrPayload.has_value(); }));
    auto message = *link::QrHandshakeMessage::tryParse(adder.state().qrPayload->toStdString());
    // The replacement has the right length and encoding, so the message still parses and connects,
    // and the refusal comes from comparing the secret.
    message.bindingSecret = link::toBase64(Bytes(32, 9));
    detachTask(joiner.pairByQrScan(message, true));
    ASSERT_TRUE(reach(adder, PairingPhase::failed));
    EXPECT_EQ(adder.state().error, PairingQrShow::kShowFailed);
    ASSERT_TRUE(reach(joiner, PairingPhase::failed));
    EXPECT_EQ(joiner.state().error, PairingQrScan::kScanDropped);
    EXPECT_TRUE(vaultDevice->admitted.empty());
    EXPECT_TRUE(runTask(vaultDevice->peers->all()).empty());
    EXPECT_TRUE(runTask(newDevice->peers->all()).empty());
}

TEST_F(PairingTest, ScannedCodesThatCannotPair) {
    struct Case {
        const char* what;
        QString text;
        QString error;
    };
    // Each message differs from a usable one in a single way. The later ones are copies with one
    // field added, so a changed error in the table points to that field.
    link::QrHandshakeMessage tokenOnly;
    tokenOnly.bluetoothToken = "0a1b2c3d";
    tokenOnly.bindingSecret = link::toBase64(Bytes(32, 3));
    tokenOnly.nonce = "abcd";
    link::QrHandshakeMessage noSecret;
    noSecret.hosts = {"127.0.0.1"};
    noSecret.port = 9;
    noSecret.nonce = "abcd";
    link::QrHandshakeMessage unreachable = noSecret;
    unreachable.bindingSecret = link::toBase64(Bytes(32, 3));
    link::QrHandshakeMessage unreachableWithToken = unreachable;
    unreachableWithToken.bluetoothToken = "0a1b2c3d";
    const std::vector<Case> cases = {
        {"not ours", "https://example.invalid/", PairingQrScan::kNotPairingCode},
        {"token and no hosts", QString::fromStdString(tokenOnly.encode()), PairingQrScan::kNotPairingCode},
        {"no secret", QString::fromStdString(noSecret.encode()), PairingQrScan::kNotPairingCode},
        {"nobody there", QString::fromStdString(unreachable.encode()), PairingQrScan::kUnreachableNoToken},
        {"nobody there, radio off", QString::fromStdString(unreachableWithToken.encode()), PairingQrScan::kUnreachable},
    };
    // The runs follow each other without a reset, because a failed phase does not count as busy.
    // Waiting for held to reach zero keeps one case from running into the next.
    for (const Case& c : cases) {
        runTask(joiner.pairByQrText(c.text, true));
        EXPECT_EQ(joiner.state().phase, PairingPhase::failed) << c.what;
        EXPECT_EQ(joiner.state().error, c.error) << c.what;
        EXPECT_TRUE(pumpUntil([&] { return newDevice->held == 0; })) << c.what;
    }
    // A scan during any busy phase but a shown code is ignored.
    connectTheTwo();
    ASSERT_TRUE(reach(joiner, PairingPhase::showCode));
    // This text would end in an error if it were acted on, so an unchanged phase shows that it was
    // dropped before anything was dialled.
    runTask(joiner.pairByQrText(QString::fromStdString(unreachable.encode()), true));
    EXPECT_EQ(joiner.state().phase, PairingPhase::showCode);
}

TEST_F(PairingTest, TheHostBeaconRisesOnlyInAMasterSessionWithoutALan) {
    vaultDevice->canHost = true;
    vaultDevice->master = false;
    runTask(adder.startHostBeacon());
    EXPECT_TRUE(vaultDevice->hosted.empty());
    vaultDevice->master = true;
    // An address on a network means that other devices can already reach this one, so no hotspot
    // is raised even though the session and the hardware would allow it.
    vaultDevice->hosts = {"192.0.2.4"};
    runTask(adder.startHostBeacon());
    EXPECT_TRUE(vaultDevice->hosted.empty());

    vaultDevice->hosts = {};
    runTask(adder.startHostBeacon());
    // The second start finds the beacon already up and must not host again, which the count of one
    // confirms.
    runTask(adder.startHostBeacon());
    ASSERT_EQ(vaultDevice->hosted.size(), 1u);
    EXPECT_EQ(vaultDevice->hosted[0].ssid, "Ostrel");
    const std::string passphrase = toText(vaultDevice->hosted[0].passphrase.bytes());
    EXPECT_EQ(passphrase.size(), 20u);
    EXPECT_TRUE(std::all_of(passphrase.begin(), passphrase.end(), [](char c) { return std::isalnum(c) != 0; }));
    runTask(adder.stopHostBeacon());
    EXPECT_EQ(vaultDevice->hotspotStops, 1);
    runTask(adder.startHostBeacon());
    ASSERT_EQ(vaultDevice->hosted.size(), 2u);
    // A passphrase is drawn anew for each start, so one learned from an earlier beacon does not
    // open the next.
    EXPECT_NE(toText(vaultDevice->hosted[1].passphrase.bytes()), passphrase);
}

}  // namespace
}  // namespace ostrel
