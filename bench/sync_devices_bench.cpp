// Background sync between devices that each run in a process of their own, in network,
// mount and process namespaces of their own joined by a veth pair, each with its own D-Bus
// bus and Avahi daemon and the program's real LAN rendezvous and sync engine, over a
// 10,000-item vault (folders of 50). The benchmark program starts itself again inside the
// namespaces for each device and drives the devices through their standard input:
// - an edit on A until B has applied it: the first after the two linked, then later ones,
//   beside the floor of one message the size of the edited row sent from A to B and
//   answered, over the same veth pair;
// - the bytes the sync sessions of both sides sent for one edit, beside the sealed row;
// - the first full sync of the 10,000 items onto a device that holds the vault without
//   them: from the link to equal roots, with the bytes both sides sent, beside two floors
//   (the bare copy of the same sealed rows over the same pair and their size; and what
//   the receiver cannot go below: the same rows written into its pre-sync copy in one
//   transaction and its grants among them opened once, spread over the cores), and the
//   longest time each device's event loop went without a turn meanwhile, beside the
//   longest while idle;
// - idle: the bytes per second each device's interface sent and received, and the share
//   of the sync sessions in them.
// Needs root for the namespaces; skips itself (with the reason) where they cannot be made.
// Diagnostics (message types per edit, timelines) go to standard error: the results on
// standard output parse as JSON with --benchmark_format=json.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <map>
#include <iostream>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "application/core/clock.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "link/lan/lan_rendezvous.h"
#include "tests/application/data/sync/engine_device.h"
#include "tests/link/lan/avahi_namespaces.h"
#include "tests/support/qt/tap_channel.h"

namespace {

using namespace ostrel;
using namespace std::chrono_literals;

constexpr const char* kRoleVariable = "OSTREL_SYNC_BENCH_DEVICE";
constexpr const char* kPassword = "bench password";
constexpr const char* kServiceType = "_ostrel-sync._tcp";
constexpr const char* kAccountTag = "acct-bench";
constexpr int kFolders = 200;
constexpr int kPerFolder = 50;
constexpr quint16 kFloorPort = 53990;
constexpr int kLaterEdits = 10;
constexpr auto kIdleWindow = 40s;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes through the interface, as this network namespace counts them (/proc/net/dev;
// /sys/class/net shows the namespace sysfs was mounted in).
std::int64_t interfaceCounter(const std::string& device, const char* name) {
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string iface = line.substr(0, colon);
        iface.erase(0, iface.find_first_not_of(' '));
        if (iface != device) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::int64_t values[9] = {};
        for (std::int64_t& v : values) fields >> v;
        // Received bytes first, sent bytes ninth.
        return std::string_view(name) == "rx_bytes" ? values[0] : values[8];
    }
    return 0;
}

// Counts what the sync sessions hand to their channels and take from them.
struct WireCount {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    // What was sent, by message type: where an edit's bytes go.
    std::map<std::string, std::int64_t> sentByType;
    std::map<std::string, int> messagesByType;
    // Every message of the round messages, in order: where a full sync's time goes.
    std::vector<std::string> timeline;
};

// The device's keys, made by the parent so that both vault copies admit both devices.
void writeIdentity(const std::filesystem::path& path, const link::DeviceIdentity& identity) {
    Bytes out;
    for (const crypto::AsymmetricKeyPair* pair : {&identity.signingKeyPair, &identity.exchangeKeyPair}) {
        out.insert(out.end(), pair->privateKey.bytes().begin(), pair->privateKey.bytes().end());
        out.insert(out.end(), pair->publicKey.begin(), pair->publicKey.end());
    }
    writeFile(path, out);
}
void readIdentity(const std::filesystem::path& path, link::DeviceIdentity& identity) {
    // Each pair: the 32-byte private key (an Ed25519 seed, an X25519 scalar), then the
    // 32-byte public key.
    const Bytes in = readFile(path);
    const auto pairAt = [&](std::size_t at) {
        return crypto::AsymmetricKeyPair{crypto::SecureBytes::copyOf(ByteView(in.data() + at, 32)),
                                         Bytes(in.begin() + static_cast<std::ptrdiff_t>(at + 32),
                                               in.begin() + static_cast<std::ptrdiff_t>(at + 64))};
    };
    identity.signingKeyPair = pairAt(0);
    identity.exchangeKeyPair = pairAt(64);
}

// ---- One device, inside its namespaces ----

class BenchDevice {
public:
    BenchDevice(const std::string& role, const std::filesystem::path& dir)
        : m_role(role),
          m_dir(dir),
          m_interface(role.ends_with("a") ? "veA" : "veB"),
          m_device(dir / role, readFile(dir / "secret"), kPassword, role.ends_with("a") ? "Desk" : "Laptop") {
        auto identity = std::make_shared<link::DeviceIdentity>();
        readIdentity(dir / (role.ends_with("a") ? "id-a" : "id-b"), *identity);
        identity->displayName = m_device.identity->displayName;
        m_device.identity = identity;
    }

    void run() {
        // As in the program, where the vault screen's first load right after the unlock
        // fills the open credential's read model before any peer is met.
        test::runTask(m_device.repo->reads().refreshReadModel(*m_device.session));
        startEngine();
        if (m_role == "b" || m_role == "fb") startFloorServer();
        m_stdin = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
        QObject::connect(m_stdin.get(), &QSocketNotifier::activated, [this] { readCommand(); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [this] { report(); });
        poll.start(5);
        // The full sync's devices watch their own loop: the longest it went without a turn
        // while they synced, beside the longest while nothing ran.
        QTimer turns;
        if (m_role.starts_with("f")) {
            QObject::connect(&turns, &QTimer::timeout, [this] {
                const std::int64_t now = monotonicNs();
                if (m_lastTurn > 0) m_longestGap = std::max(m_longestGap, now - m_lastTurn);
                m_lastTurn = now;
            });
            turns.start(1);
        }
        say("ready root=" + std::to_string(m_device.sync->syncRoot()));
        while (!m_stop) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        test::runTask(m_device.engine->stop());
        m_device.engine.reset();
        say("stopped");
    }

private:
    static void say(const std::string& line) { std::cout << line << std::endl; }

    void startEngine() {
        auto parts = std::make_shared<SyncSessionParts>(SyncSessionParts{
            .repository = *m_device.repo,
            .deviceSync = *m_device.sync,
            .session = *m_device.session,
            .backend = m_device.backend,
            .media = *m_device.media,
            .files = *m_device.files,
            .authorityKey = m_device.repo->header()->authorityPublicKey,
            .identity = m_device.identity,
            .revocations = [m = m_device.membership.get()] { return m->effectiveRevocations(); },
            // As the program: only devices the account admitted carry data.
            .admits = [m = m_device.membership.get()](ByteView key) { return m->admits(key); },
            .onApplied = [this] {
                say("applied " + std::to_string(monotonicNs()));
                m_count->timeline.push_back("applied@" + std::to_string(monotonicNs() / 1'000'000));
            },
            .onRevoked = [] {},
            .options = {},
        });
        EngineSessionMaker sessions = makeSyncSessionMaker(parts);
        AutoSyncService::Inputs in;
        in.hardwareSecret = crypto::SecureBytes::copyOf(*m_device.secret.stored());
        in.accountTag = kAccountTag;
        in.ownFingerprint = m_device.identity->fingerprint();
        in.syncRoot = [s = m_device.sync.get()] { return s->syncRoot(); };
        in.makeSession = [sessions, count = m_count](std::unique_ptr<link::MessageChannel> channel,
                                                     const crypto::SecureBytes& secret, EngineSessionHooks hooks) {
            const auto size = [](const link::WireMessage& m) {
                return static_cast<std::int64_t>(m.type.size() + 1 + m.body.size());
            };
            auto tapped = std::make_unique<test::TapChannel>(
                std::move(channel), [count, size](const link::WireMessage& m) {
                    count->sent += size(m);
                    count->sentByType[m.type] += size(m);
                    ++count->messagesByType[m.type];
                    if (!m.type.starts_with("mx-")) {
                        count->timeline.push_back("+" + m.type + ":" + std::to_string(size(m)) + "@" +
                                                  std::to_string(monotonicNs() / 1'000'000));
                    }
                },
                [count, size](const link::WireMessage& m) {
                    count->received += size(m);
                    if (!m.type.starts_with("mx-")) {
                        count->timeline.push_back("-" + m.type + ":" + std::to_string(size(m)) + "@" +
                                                  std::to_string(monotonicNs() / 1'000'000));
                    }
                });
            return sessions(std::move(tapped), secret, std::move(hooks));
        };
        in.makeRendezvous = [this] {
            return link::platformRendezvousFactory({kAccountTag, m_device.identity->displayName,
                                                   m_device.identity->fingerprint(), kServiceType});
        };
        in.revocations = [m = m_device.membership.get()] { return m->effectiveRevocations(); };
        m_device.engine = std::make_unique<AutoSyncService>(std::move(in));
        // What the vault's change hook does: a pass at once, another 300 ms after the last
        // change.
        m_trailing.setSingleShot(true);
        QObject::connect(&m_trailing, &QTimer::timeout, [this] { m_passes.push_back(m_device.engine->syncNow()); });
        m_device.repo->setOnChange([this] {
            if (std::getenv("OSTREL_BENCH_TRACE")) m_count->timeline.push_back("chg@" + std::to_string(monotonicNs() / 1'000'000));
            if (!m_trailing.isActive()) m_passes.push_back(m_device.engine->syncNow());
            m_trailing.start(300);
        });
        test::runTask(m_device.engine->start());
    }

    void report() {
        if (!m_linked && !m_device.engine->reporter().peerStatus().empty()) {
            m_linked = true;
            say("linked " + std::to_string(monotonicNs()));
        }
        const std::int64_t root = m_device.sync->syncRoot();
        if (root != m_root) {
            m_root = root;
            say("root " + std::to_string(root) + " " + std::to_string(monotonicNs()));
        }
    }

    // Every whole line that arrived: two commands written together come with one
    // notification (reading one line per notification left the second waiting for the
    // next write, and the parent waited a minute for its answer).
    void readCommand() {
        char chunk[4096];
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got <= 0) {
            m_stop = true;
            return;
        }
        m_input.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end = m_input.find('\n'); end != std::string::npos; end = m_input.find('\n')) {
            const std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            command(line);
            // What the benchmark's own commands cost the loop (the sealed rows read) is not
            // the sync's.
            if (m_lastTurn > 0) m_lastTurn = monotonicNs();
        }
    }

    void command(const std::string& line) {
        if (line == "edit") edit();
        else if (line == "stats") stats();
        else if (line == "sealed") sealed();
        else if (line == "types") types();
        else if (line == "timeline") timeline();
        else if (line == "forget-gap") m_longestGap = 0;
        else if (line == "forget-types") {
            m_count->sentByType.clear();
            m_count->messagesByType.clear();
        }
        else if (line.starts_with("floor ")) floor(std::stoll(line.substr(6)));
        else if (line == "apply-floor") applyFloor();
        else if (line == "stop") m_stop = true;
    }

    void edit() {
        if (m_logins.empty()) {
            std::vector<OpenNode> roots = m_device.repo->reads().roots(*m_device.session);
            std::optional<OpenNode> folder =
                m_device.repo->reads().openChild(roots.front().payload->children.front(), *m_device.session);
            for (const crypto::ChildRef& ref : folder->payload->children) {
                if (auto login = m_device.repo->reads().openChild(ref, *m_device.session))
                    m_logins.push_back(std::move(*login));
            }
            for (OpenNode& root : roots) root.key.destroy();
            folder->key.destroy();
        }
        OpenNode& node = m_logins[static_cast<std::size_t>(m_edits % static_cast<int>(m_logins.size()))];
        ++m_edits;
        const std::int64_t at = monotonicNs();
        node = m_device.repo->treeWriter().updateNode(bench::fieldsOf(m_edits, "-e" + std::to_string(m_edits)), node);
        const std::int64_t written = monotonicNs();
        const std::size_t row = VaultDao(*m_device.db).readNode(node.id)->sealed.size();
        say("edited " + std::to_string(at) + " row=" + std::to_string(row) + " write=" + std::to_string(written - at));
    }

    void stats() {
        say("stats sent=" + std::to_string(m_count->sent) + " received=" + std::to_string(m_count->received) +
            " tx=" + std::to_string(interfaceCounter(m_interface, "tx_bytes")) +
            " rx=" + std::to_string(interfaceCounter(m_interface, "rx_bytes")) + " at=" + std::to_string(monotonicNs()) +
            " gap=" + std::to_string(m_longestGap));
    }

    // The messages sent (+) and received (-) so far with their sizes and the time in ms,
    // beside the writes: when each diff batch was applied.
    void timeline() {
        std::string text = "timeline";
        for (const std::string& event : m_count->timeline) text += " " + event;
        say(text);
    }

    void types() {
        std::string text = "types";
        for (const auto& [type, bytes] : m_count->sentByType) {
            text += " " + type + "=" + std::to_string(bytes) + "/" + std::to_string(m_count->messagesByType[type]);
        }
        say(text);
    }

    // The sealed rows this device holds: nodes, grants and the small tables.
    void sealed() {
        VaultDao dao(*m_device.db);
        std::size_t bytes = 0;
        for (const crypto::NodeRecord& n : dao.readAllNodes()) bytes += n.id.size() + n.sealed.size();
        for (const crypto::GrantRecord& g : dao.readAllGrants()) {
            bytes += g.credentialId.size() + g.nodeId.size() + g.sealedMeta.size() + (g.sealedKey ? g.sealedKey->size() : 0);
        }
        say("sealed " + std::to_string(bytes));
    }

    // The floor: `size` bytes to the other device's floor server and its one-byte answer.
    void floor(std::int64_t size) {
        QTcpSocket socket;
        socket.connectToHost("10.79.0.2", kFloorPort);
        if (!socket.waitForConnected(5000)) {
            say("floor failed");
            return;
        }
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QByteArray payload(static_cast<qsizetype>(size) + 8, 'x');
        for (int i = 0; i < 8; ++i) payload[i] = static_cast<char>((size >> (56 - 8 * i)) & 0xFF);
        const std::int64_t start = monotonicNs();
        socket.write(payload);
        while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(10'000)) {
        }
        say("floor " + std::to_string(monotonicNs() - start));
    }

    // The receiver's floor for a full sync: the nodes and grants this device holds now
    // but its copy from before the sync ("fb0") lacks, written there in one transaction
    // (durable as a sync's merge: once logged), and the grants of this device's credential
    // among them opened once, over every core. Reading the rows is not timed.
    void applyFloor() {
        auto before = OstrelDatabase::open(m_dir / "fb0");
        VaultDao was(*before);
        VaultDao now(*m_device.db);
        std::set<std::string> nodesBefore;
        for (const crypto::NodeRecord& n : was.readAllNodes()) nodesBefore.insert(n.id);
        std::set<std::pair<std::string, std::string>> grantsBefore;
        for (const crypto::GrantRecord& g : was.readAllGrants()) grantsBefore.emplace(g.credentialId, g.nodeId);
        std::vector<crypto::NodeRecord> nodes = now.readAllNodes();
        std::erase_if(nodes, [&](const crypto::NodeRecord& n) { return nodesBefore.contains(n.id); });
        std::vector<crypto::GrantRecord> grants = now.readAllGrants();
        std::erase_if(grants, [&](const crypto::GrantRecord& g) {
            return grantsBefore.contains({g.credentialId, g.nodeId});
        });
        std::vector<const crypto::GrantRecord*> own;
        for (const crypto::GrantRecord& g : grants) {
            if (g.credentialId == m_device.session->identityId()) own.push_back(&g);
        }

        const std::int64_t start = monotonicNs();
        before->transaction(
            [&] {
                was.writeNodes(nodes);
                was.writeGrants(grants);
            },
            OstrelDatabase::Durability::refetchable);
        const std::int64_t written = monotonicNs();
        const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
        std::atomic<std::int64_t> opened = 0;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (std::size_t i = t; i < own.size(); i += threads) {
                    const crypto::GrantRecord& g = *own[i];
                    if (g.sealedKey) {
                        if (std::optional<crypto::SecureBytes> key = m_device.session->openGrant(g)) {
                            key->destroy();
                            ++opened;
                        }
                    } else {
                        m_device.session->openGrantMeta(g);
                        ++opened;
                    }
                }
            });
        }
        for (std::thread& w : workers) w.join();
        const std::int64_t end = monotonicNs();
        say("apply-floor " + std::to_string(end - start) + " write=" + std::to_string(written - start) +
            " nodes=" + std::to_string(nodes.size()) + " grants=" + std::to_string(grants.size()) +
            " opened=" + std::to_string(opened.load()));
    }

    void startFloorServer() {
        m_floor.listen(QHostAddress::AnyIPv4, kFloorPort);
        QObject::connect(&m_floor, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_floor.nextPendingConnection();
            auto expected = std::make_shared<std::int64_t>(-1);
            auto got = std::make_shared<std::int64_t>(0);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, expected, got] {
                if (*expected < 0 && socket->bytesAvailable() >= 8) {
                    const QByteArray head = socket->read(8);
                    *expected = 0;
                    for (char c : head) *expected = (*expected << 8) | static_cast<unsigned char>(c);
                }
                if (*expected >= 0) *got += socket->readAll().size();
                if (*expected >= 0 && *got >= *expected) {
                    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    socket->write("k", 1);
                }
            });
        });
    }

    std::string m_role;
    std::filesystem::path m_dir;
    std::string m_interface;
    test::EngineDevice m_device;
    std::shared_ptr<WireCount> m_count = std::make_shared<WireCount>();
    std::unique_ptr<QSocketNotifier> m_stdin;
    std::string m_input;
    QTimer m_trailing;
    std::vector<QCoro::Task<void>> m_passes;
    std::vector<OpenNode> m_logins;
    QTcpServer m_floor;
    int m_edits = 0;
    bool m_linked = false;
    bool m_stop = false;
    std::int64_t m_root = 0;
    std::int64_t m_lastTurn = 0;
    std::int64_t m_longestGap = 0;
};

// ---- The parent ----

struct Side {
    std::unique_ptr<link::testing::AvahiNamespaceSide> ns;
    std::size_t readUpTo = 0;

    void send(const std::string& command) {
        ns->process->write((command + "\n").c_str());
        ns->process->waitForBytesWritten(1000);
    }
    // The next new line that starts with the prefix (waiting for it), or "".
    std::string next(const std::string& prefix, std::chrono::milliseconds limit = 60s) {
        std::string found;
        link::testing::pumpUntil(
            [&] {
                const std::string all = ns->read().toStdString();
                while (true) {
                    const std::size_t end = all.find('\n', readUpTo);
                    if (end == std::string::npos) return false;
                    const std::string line = all.substr(readUpTo, end - readUpTo);
                    readUpTo = end + 1;
                    if (line.starts_with(prefix)) {
                        found = line;
                        return true;
                    }
                }
            },
            limit);
        return found;
    }
    // The last line so far that starts with the prefix.
    std::string last(const std::string& prefix) {
        const QStringList lines = ns->lines(QString::fromStdString(prefix));
        return lines.isEmpty() ? std::string() : lines.back().toStdString();
    }
};

std::int64_t field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name + "=");
    if (at == std::string::npos) return -1;
    return std::stoll(line.substr(at + name.size() + 1));
}
std::int64_t secondWord(const std::string& line) {
    const std::size_t at = line.find(' ');
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 1));
}

// The vaults: A with 10,000 items, B a copy of it, and E the same vault before its items
// (for the first full sync), each admitting both device keys.
struct Vaults {
    QTemporaryDir temp;
    std::filesystem::path dir;

    Vaults() {
        dir = temp.path().toStdString();
        link::testing::openToDaemons(temp);
        const Bytes account(32, 0x6B);
        writeFile(dir / "secret", account);
        crypto::DefaultCryptoBackend backend;
        crypto::test::FakeHardwareSecret secret(account);
        crypto::VaultCrypto vaultCrypto(backend, secret, wallClockOf(systemClock()));
        auto db = OstrelDatabase::open(dir / "a");
        VaultRepository repo(vaultCrypto, VaultDao(*db), *db);
        crypto::VaultSession session = test::runTask(repo.createVault(kPassword));
        auto a = std::make_shared<link::DeviceIdentity>();
        link::DeviceIdentity b;
        for (link::DeviceIdentity* id : {a.get(), &b}) {
            id->signingKeyPair = backend.generateEd25519KeyPair();
            id->exchangeKeyPair = backend.generateX25519KeyPair();
        }
        a->displayName = "Desk";
        writeIdentity(dir / "id-a", *a);
        writeIdentity(dir / "id-b", b);
        MembershipService membership(backend, VaultDao(*db), repo, a);
        membership.ensure();
        membership.admit(b.exchangeKeyPair.publicKey, b.signingKeyPair.publicKey, "Laptop", "", &session);
        test::EngineDevice::copyDatabase(*db, dir / "fb");
        test::EngineDevice::copyDatabase(*db, dir / "fb0");
        std::vector<OpenNode> secrets = bench::fillFolders(repo, session, kFolders, kPerFolder);
        for (OpenNode& node : secrets) node.key.destroy();
        session.destroy();
        test::EngineDevice::copyDatabase(*db, dir / "b");
        test::EngineDevice::copyDatabase(*db, dir / "fa");
    }
};

std::optional<std::string> g_skip;

// Two devices of the given roles, started and joined.
std::pair<Side, Side> startPair(Vaults& vaults, const std::string& roleA, const std::string& roleB) {
    const auto side = [](const char* name, const char* device, const char* address) {
        Side made{std::make_unique<link::testing::AvahiNamespaceSide>()};
        made.ns->name = name;
        made.ns->device = device;
        made.ns->address = address;
        return made;
    };
    Side a = side("a", "veA", "10.79.0.1");
    Side b = side("b", "veB", "10.79.0.2");
    a.ns->start(vaults.temp, "none", kRoleVariable, QString::fromStdString(roleA + ' ' + vaults.dir.string()));
    b.ns->start(vaults.temp, "none", kRoleVariable, QString::fromStdString(roleB + ' ' + vaults.dir.string()));
    link::testing::joinByVeth(a.ns->process->processId(), b.ns->process->processId());
    return {std::move(a), std::move(b)};
}

void stopPair(Side& a, Side& b) {
    for (Side* s : {&a, &b}) {
        s->send("stop");
        s->next("stopped", 20s);
        s->ns->process->waitForFinished(10'000);
    }
}

Vaults& vaults() {
    static Vaults made;
    return made;
}

void BM_EditOnAAppliedOnB(benchmark::State& state) {
    if (g_skip) {
        state.SkipWithError(g_skip->c_str());
        return;
    }
    auto [a, b] = startPair(vaults(), "a", "b");
    const std::string linkedA = a.next("linked", 90s);
    const std::string linkedB = b.next("linked", 90s);
    if (linkedA.empty() || linkedB.empty()) {
        state.SkipWithError(("the devices did not link:\n" + a.ns->report() + b.ns->report()).c_str());
        return;
    }
    std::vector<double> applied;
    // Of each: the edit's own write on A, before anything is sent.
    std::vector<double> writes;
    std::vector<double> sentA, sentB;
    std::size_t row = 0;
    for (auto _ : state) {
        a.send("forget-types");
        b.send("forget-types");
        for (int i = 0; i <= kLaterEdits; ++i) {
            a.send("stats");
            b.send("stats");
            const std::string beforeA = a.next("stats"), beforeB = b.next("stats");
            a.send("edit");
            const std::string edited = a.next("edited");
            const std::string landed = b.next("applied", 30s);
            if (edited.empty() || landed.empty()) break;
            row = static_cast<std::size_t>(field(edited, "row"));
            applied.push_back(static_cast<double>(secondWord(landed) - secondWord(edited)) / 1e6);
            writes.push_back(static_cast<double>(field(edited, "write")) / 1e6);
            // The trailing pass and the rounds that follow on both sides, then the bytes.
            link::testing::pumpUntil([] { return false; }, 1500ms);
            a.send("stats");
            b.send("stats");
            const std::string afterA = a.next("stats"), afterB = b.next("stats");
            sentA.push_back(static_cast<double>(field(afterA, "sent") - field(beforeA, "sent")));
            sentB.push_back(static_cast<double>(field(afterB, "sent") - field(beforeB, "sent")));
            // Where the bytes went, by message type: the first edit and the last.
            if (std::getenv("OSTREL_BENCH_TRACE")) {
                a.send("timeline");
                b.send("timeline");
                std::cerr << "A " << a.next("timeline") << "\nB " << b.next("timeline") << std::endl;
            }
            if (i == 0 || i == kLaterEdits) {
                a.send("types");
                b.send("types");
                std::cerr << (i == 0 ? "first edit" : "last edit") << ": A sent " << a.next("types") << "\n"
                          << (i == 0 ? "first edit" : "last edit") << ": B sent " << b.next("types") << std::endl;
            }
            a.send("forget-types");
            b.send("forget-types");
        }
        // Idle: both settled, a window of traffic on each interface.
        a.send("stats");
        b.send("stats");
        const std::string idleA0 = a.next("stats"), idleB0 = b.next("stats");
        link::testing::pumpUntil([] { return false; }, kIdleWindow);
        a.send("stats");
        b.send("stats");
        const std::string idleA1 = a.next("stats"), idleB1 = b.next("stats");
        const double seconds = static_cast<double>(field(idleA1, "at") - field(idleA0, "at")) / 1e9;
        const auto rate = [&](const std::string& from, const std::string& to, const char* name) {
            return static_cast<double>(field(to, name) - field(from, name)) / seconds;
        };
        state.counters["idle_A_tx_Bps"] = rate(idleA0, idleA1, "tx");
        state.counters["idle_A_rx_Bps"] = rate(idleA0, idleA1, "rx");
        state.counters["idle_B_tx_Bps"] = rate(idleB0, idleB1, "tx");
        state.counters["idle_B_rx_Bps"] = rate(idleB0, idleB1, "rx");
        state.counters["idle_A_sync_sent_Bps"] = rate(idleA0, idleA1, "sent");
        state.counters["idle_B_sync_sent_Bps"] = rate(idleB0, idleB1, "sent");

        // The floor: a message the size of the row, A to B and answered.
        std::vector<double> floors;
        for (int i = 0; i < 10; ++i) {
            a.send("floor " + std::to_string(row));
            const std::string f = a.next("floor ");
            if (f != "floor failed" && !f.empty()) floors.push_back(static_cast<double>(secondWord(f)) / 1e6);
        }
        state.counters["floor_row_round_trip_ms"] =
            floors.empty() ? -1 : std::accumulate(floors.begin(), floors.end(), 0.0) / static_cast<double>(floors.size());
    }
    if (!applied.empty()) {
        state.counters["first_edit_ms"] = applied.front();
        state.counters["first_edit_write_ms"] = writes.front();
        state.counters["later_edit_write_mean_ms"] =
            writes.size() > 1 ? std::accumulate(writes.begin() + 1, writes.end(), 0.0) / static_cast<double>(writes.size() - 1) : -1;
        state.counters["later_edit_mean_ms"] =
            applied.size() > 1 ? std::accumulate(applied.begin() + 1, applied.end(), 0.0) / static_cast<double>(applied.size() - 1) : -1;
        state.counters["later_edit_max_ms"] = applied.size() > 1 ? *std::max_element(applied.begin() + 1, applied.end()) : -1;
        state.counters["edit_bytes_sent_A_mean"] = std::accumulate(sentA.begin(), sentA.end(), 0.0) / static_cast<double>(sentA.size());
        state.counters["edit_bytes_sent_B_mean"] = std::accumulate(sentB.begin(), sentB.end(), 0.0) / static_cast<double>(sentB.size());
        state.counters["edit_bytes_sent_A_max"] = *std::max_element(sentA.begin(), sentA.end());
        state.counters["edit_bytes_sent_B_max"] = *std::max_element(sentB.begin(), sentB.end());
        state.counters["sealed_row_bytes"] = static_cast<double>(row);
    }
    stopPair(a, b);
}
BENCHMARK(BM_EditOnAAppliedOnB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstFullSyncOf10000Items(benchmark::State& state) {
    if (g_skip) {
        state.SkipWithError(g_skip->c_str());
        return;
    }
    auto [a, b] = startPair(vaults(), "fa", "fb");
    const std::string readyA = a.next("ready");
    b.next("ready");
    // What the devices' start cost their loops (the read model filled) is not the sync's.
    a.send("forget-gap");
    b.send("forget-gap");
    const std::int64_t targetRoot = field(readyA, "root");
    a.send("sealed");
    b.send("sealed");
    const std::int64_t sealedA = secondWord(a.next("sealed"));
    const std::int64_t sealedB = secondWord(b.next("sealed"));
    for (auto _ : state) {
        // The devices may link, and even converge, while the sizes above are asked for: the
        // lines are looked up among all B has written, not only those after the answers.
        std::string linked = b.last("linked");
        if (linked.empty()) linked = b.next("linked", 90s);
        const QString target = QString::fromStdString("root " + std::to_string(targetRoot) + " ");
        std::string converged;
        link::testing::pumpUntil(
            [&] {
                const QStringList lines = b.ns->lines(target);
                if (!lines.isEmpty()) converged = lines.front().toStdString();
                return !converged.empty();
            },
            60s);
        if (linked.empty() || converged.empty()) {
            state.SkipWithError(("no full sync:\n" + a.ns->report() + b.ns->report()).c_str());
            break;
        }
        const std::int64_t convergedAt = std::stoll(converged.substr(converged.rfind(' ') + 1));
        std::cerr << "linked at " << secondWord(linked) / 1'000'000 << " ms, converged at " << convergedAt / 1'000'000
                  << " ms" << std::endl;
        state.counters["full_sync_ms"] = static_cast<double>(convergedAt - secondWord(linked)) / 1e6;
        link::testing::pumpUntil([] { return false; }, 1000ms);
        a.send("stats");
        b.send("stats");
        const std::string statsA = a.next("stats"), statsB = b.next("stats");
        state.counters["loop_longest_gap_A_ms"] = static_cast<double>(field(statsA, "gap")) / 1e6;
        state.counters["loop_longest_gap_B_ms"] = static_cast<double>(field(statsB, "gap")) / 1e6;
        // The floor: the longest gap of B's loop while nothing syncs.
        b.send("forget-gap");
        link::testing::pumpUntil([] { return false; }, 1000ms);
        b.send("stats");
        state.counters["loop_longest_gap_idle_B_ms"] = static_cast<double>(field(b.next("stats"), "gap")) / 1e6;
        a.send("timeline");
        b.send("timeline");
        std::cerr << "A " << a.next("timeline") << "\nB " << b.next("timeline") << std::endl;
        const double wire = static_cast<double>(field(statsA, "sent") + field(statsB, "sent"));
        const double rows = static_cast<double>(sealedA - sealedB);
        state.counters["full_sync_wire_bytes"] = wire;
        state.counters["sealed_rows_bytes"] = rows;
        state.counters["wire_over_sealed"] = wire / rows;
        // The floor: the same number of bytes copied bare over the pair, and answered.
        b.send("stats");
        b.next("stats");
        a.send("floor " + std::to_string(sealedA - sealedB));
        const std::string f = a.next("floor ");
        state.counters["floor_bare_copy_ms"] = f.empty() || f == "floor failed" ? -1 : static_cast<double>(secondWord(f)) / 1e6;
        // The receiver's floor: the same rows written in one transaction, its grants opened.
        b.send("apply-floor");
        const std::string applied = b.next("apply-floor ", 120s);
        state.counters["floor_receiver_apply_ms"] = applied.empty() ? -1 : static_cast<double>(secondWord(applied)) / 1e6;
        state.counters["floor_receiver_write_ms"] = applied.empty() ? -1 : static_cast<double>(field(applied, "write")) / 1e6;
        state.counters["floor_receiver_grants_opened"] = applied.empty() ? -1 : static_cast<double>(field(applied, "opened"));
    }
    stopPair(a, b);
}
BENCHMARK(BM_FirstFullSyncOf10000Items)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv(kRoleVariable)) {
        QCoreApplication app(argc, argv);
        const QStringList parts = QString::fromLocal8Bit(role).split(' ');
        BenchDevice device(parts[0].toStdString(), parts[1].toStdString());
        device.run();
        return 0;
    }
    QCoreApplication app(argc, argv);
    g_skip = link::testing::avahiNamespacesMissing();
    return bench::runBenchmarks(argc, argv);
}
