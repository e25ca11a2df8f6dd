// Three devices of one account, each a process in a network namespace of its own, meet on
// one bridged LAN that this test makes, through the program's LAN rendezvous (listener and
// beacon) and real sync engines. Beside them an unpaired host announces a made-up
// fingerprint and one of B's with the account's tag and closes every connection it
// accepts, and another keeps as many connections to A's sync listener open as it can.
// The devices converge after concurrent edits and a deletion, lock and unlock, restart,
// and C is removed: its sessions end on A and B, it wipes itself, and a copy of it that
// comes back under a new device key with the account's old secret learns nothing.
// Nothing reaches a real interface of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "application/core/async/detach.h"
#include "domain/keys/key_types.h"
#include "link/lan/lan_rendezvous.h"
#include "tests/application/data/sync/engine_device.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using crypto::NodeType;
namespace fs = std::filesystem;

constexpr const char* kRoleVariable = "OSTREL_SYNC_THREE_NS_CHILD";
constexpr const char* kPassword = "three namespaces";
constexpr const char* kServiceType = "_ostrel-sync._tcp";
constexpr const char* kAccountTag = "acct-three";
constexpr const char* kMadeUp = "FFFF-FFFF-FFFF-FFF0";

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeLine(const fs::path& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each device's keys come from its name, so that the parent can admit it before it runs.
void identityFrom(crypto::CryptoBackend& backend, const std::string& seedName, link::DeviceIdentity& identity) {
    const Bytes seed = backend.blake2b(ByteView(reinterpret_cast<const std::uint8_t*>(seedName.data()), seedName.size()));
    identity.signingKeyPair = backend.ed25519FromSeed(seed);
    const Bytes exchange = backend.blake2b(seed);
    Bytes basePoint(32, 0);
    basePoint[0] = 9;
    crypto::SecureBytes privateKey = crypto::SecureBytes::copyOf(exchange);
    crypto::SecureBytes publicKey = backend.x25519(privateKey, basePoint);
    identity.exchangeKeyPair.publicKey = Bytes(publicKey.bytes().begin(), publicKey.bytes().end());
    identity.exchangeKeyPair.privateKey = std::move(privateKey);
    publicKey.destroy();
}

std::vector<std::string> rootNames(EngineDevice& device) {
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    std::vector<std::string> names;
    for (const crypto::ChildRef& child : roots.front().payload.children) names.push_back(child.name);
    for (OpenNode& node : roots) node.key.destroy();
    std::sort(names.begin(), names.end());
    return names;
}

void addItem(EngineDevice& device, const std::string& name) {
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    device.repo->treeWriter().createChild(name, roots.front(), *device.session, NodeType::secret).key.destroy();
    for (OpenNode& node : roots) node.key.destroy();
}

void editItem(EngineDevice& device, const std::string& name, const std::string& value) {
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    for (const crypto::ChildRef& ref : roots.front().payload.children) {
        if (ref.name != name) continue;
        OpenNode node = *device.repo->reads().openChild(ref, *device.session);
        device.repo->treeWriter()
            .updateNode({domain::SecretField("p", domain::KeyTypes::byId("password"), value)}, node)
            .key.destroy();
        node.key.destroy();
    }
    for (OpenNode& node : roots) node.key.destroy();
}

void deleteItem(EngineDevice& device, const std::string& name) {
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    for (const crypto::ChildRef& ref : roots.front().payload.children) {
        if (ref.name == name) device.repo->archive().deleteChild(ref, roots.front(), *device.session);
    }
    for (OpenNode& node : roots) node.key.destroy();
}

// An encrypted attachment on the item, its file in this device's media folder: the others
// fetch it through sync.
void attachTo(EngineDevice& device, const std::string& name) {
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    for (const crypto::ChildRef& ref : roots.front().payload.children) {
        if (ref.name != name) continue;
        const MediaAttachment row{.id = "photo", .nodeId = ref.id, .fieldId = "f", .mime = "image/jpeg",
                                  .byteLength = 70'000, .fileName = device.files->fileNameFor(),
                                  .wrappedKey = Bytes(72, 1)};
        device.files->appendCiphertext(row.fileName, Bytes(70'000, 0x5A));
        device.media->importSyncedMedia(row);
    }
    for (OpenNode& node : roots) node.key.destroy();
}

// How many files a device's media folder holds.
std::size_t mediaFiles(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder / "media", error)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder / "media"), fs::directory_iterator()));
}

std::unique_ptr<link::Rendezvous> rendezvousOf(EngineDevice& device) {
    return std::make_unique<link::LanRendezvous>(
        link::RendezvousOptions{kAccountTag, device.identity->displayName, device.identity->fingerprint(), kServiceType},
        link::LanRendezvous::Config{.dnsSd = false});
}

// A device: its first edits (once), then sync, doing what the parent writes into its
// command file, and printing its state whenever it changes.
void runDevice(const std::string& role, const fs::path& dir) {
    const std::string seedName = role == "c2" ? "c-new" : role;
    const fs::path folder = dir / (role == "c2" ? "c-copy" : role);
    EngineDevice device(folder, readFile(dir / "secret"), kPassword, "Device " + role);
    identityFrom(device.backend, seedName, *device.identity);
    device.checkMembers = true;
    bool revoked = false;
    device.onRevoked = [&] { revoked = true; };
    if (!fs::exists(folder / "edited")) {
        writeLine(folder / "edited", "yes");
        if (role == "a") {
            editItem(device, "Card", "edited on a");
            deleteItem(device, "Doomed");
            attachTo(device, "Card");
        } else if (role == "b") {
            editItem(device, "Card", "edited on b");
            editItem(device, "Doomed", "edited offline on b");
        }
        if (role != "c2") addItem(device, "Only on " + role);
    }
    const auto start = [&] {
        device.start([&device] { return rendezvousOf(device); }, kAccountTag);
        const auto* lan = dynamic_cast<link::LanRendezvous*>(device.engine->rendezvous());
        std::cout << "port " << (lan ? lan->port() : 0) << std::endl;
    };
    start();
    std::cout << "fingerprint " << device.identity->fingerprint() << std::endl;

    std::size_t done = 0;
    bool wiped = false;
    std::string last;
    const auto end = std::chrono::steady_clock::now() + 100s;
    while (std::chrono::steady_clock::now() < end) {
        pumpEvents(50ms);
        const std::vector<std::string> commands = readLines(dir / ("cmd-" + role));
        bool stop = false;
        for (; done < commands.size(); ++done) {
            const std::string& command = commands[done];
            if (command == "stop") stop = true;
            if (command.starts_with("add ")) {
                addItem(device, command.substr(4));
                detach(device.engine.get(), device.engine->syncNow());
            }
            if (command == "relock") {
                // Lock and unlock: the engine goes with the open session and comes back.
                runTask(device.engine->stop());
                device.engine.reset();
                device.session->destroy();
                device.session.reset();
                auto outcome = runTask(device.repo->unlock(crypto::PasswordSecret{kPassword}));
                device.session.emplace(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
                start();
                std::cout << "relocked" << std::endl;
            }
            if (command == "copy") {
                // What a thief keeps of the device before it is removed.
                SQLite::Statement copy(device.db->connection(), "VACUUM INTO ?");
                copy.bind(1, OstrelDatabase::pathIn(dir / "c-copy").string());
                fs::create_directories(OstrelDatabase::pathIn(dir / "c-copy").parent_path());
                copy.exec();
                writeLine(dir / "c-copy" / "edited", "yes");
                std::cout << "copied" << std::endl;
            }
            if (command == "remove c") {
                link::DeviceIdentity c;
                identityFrom(device.backend, "c", c);
                device.membership->remove(*device.session, c.exchangeKeyPair.publicKey, c.signingKeyPair.publicKey);
                runTask(device.engine->notifyRevoked(c.signingKeyPair.publicKey));
                c.signingKeyPair.destroy();
                c.exchangeKeyPair.destroy();
                std::cout << "removed c" << std::endl;
            }
        }
        if (stop) break;
        if (revoked && !wiped) {
            // The removed device wipes itself, as the program does once the notice is in.
            wiped = true;
            runTask(device.engine->stop());
            device.engine.reset();
            device.session->destroy();
            device.session.reset();
            // As the program's self-wipe: the vault's rows, then the encrypted attachments.
            device.repo->wipe();
            device.files->sweep({});
            std::cout << "wiped" << std::endl;
        }
        if (wiped) continue;
        std::string names;
        for (const std::string& name : rootNames(device)) names += name + ",";
        const std::string state = "state root=" + std::to_string(device.sync->syncRoot()) +
                                  " linked=" + std::to_string(device.engine->peerStatus().size()) + " names=" + names;
        if (state != last) std::cout << state << std::endl;
        last = state;
    }
    if (device.engine) runTask(device.engine->stop());
    device.engine.reset();
    std::cout << "stopped" << std::endl;
}

// Announces a fingerprint nobody has and one of B's, both with the account's tag, at a
// port where every connection is closed at once; straight to the devices' beacon ports.
void runSpoofer(const fs::path& dir) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::AnyIPv4, 0));
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++accepted;
            socket->abort();
            socket->deleteLater();
        }
    });
    QUdpSocket udp;
    const auto end = std::chrono::steady_clock::now() + 100s;
    while (std::chrono::steady_clock::now() < end && !fs::exists(dir / "spoof-stop")) {
        const std::vector<std::string> fingerprints = readLines(dir / "fingerprint-b");
        std::vector<std::string> claimed{kMadeUp};
        if (!fingerprints.empty()) claimed.push_back(fingerprints.front());
        for (const std::string& fp : claimed) {
            const std::string message = R"({"c":1,"fp":")" + fp + R"(","nm":"Desk","sv":")" + kServiceType +
                                        R"(","sp":)" + std::to_string(server.serverPort()) + R"(,"tg":")" + kAccountTag +
                                        R"(","ask":false})";
            for (const char* host : {"10.80.0.1", "10.80.0.2", "10.80.0.3"}) {
                udp.writeDatagram(message.data(), static_cast<qint64>(message.size()), QHostAddress(host),
                                  link::LanBeacon::kUdpPort);
            }
        }
        pumpEvents(300ms);
    }
    std::cout << "spoofer accepted " << accepted << std::endl;
}

// Keeps as many connections to A's sync listener open as A lets it, saying nothing.
void runHolder(const fs::path& dir) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int opened = 0;
    const auto end = std::chrono::steady_clock::now() + 100s;
    while (std::chrono::steady_clock::now() < end && !fs::exists(dir / "hold-stop")) {
        const std::vector<std::string> ports = readLines(dir / "port-a");
        if (!ports.empty()) {
            std::erase_if(sockets, [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
            while (sockets.size() < 16) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->connectToHost(QHostAddress("10.80.0.1"), static_cast<quint16>(std::stoi(ports.back())));
                sockets.push_back(std::move(socket));
                ++opened;
            }
        }
        pumpEvents(100ms);
    }
    std::cout << "holder opened " << opened << std::endl;
}

TEST(SyncThreeNamespacesChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside the namespaces SyncThreeNamespacesTest makes";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 3);
    qtApp();
    const QHostAddress address(parts[2]);
    ASSERT_TRUE(link::testing::pumpUntil([&] { return QNetworkInterface::allAddresses().contains(address); }, 10s));
    const std::string name = parts[0].toStdString();
    const fs::path dir = parts[1].toStdString();
    if (name == "spoof") {
        runSpoofer(dir);
    } else if (name == "hold") {
        runHolder(dir);
    } else {
        runDevice(name, dir);
    }
}

// A namespace of its own, held by a sleeping process, into which processes are started.
struct Namespace {
    QProcess holder;
    bool make() {
        holder.start("unshare", {"-n", "--", "sleep", "300"});
        return holder.waitForStarted(5000) && link::testing::waitForOwnNetworkNamespace(holder.processId());
    }
    QString pid() const { return QString::number(holder.processId()); }
    bool run(const QStringList& command) { return link::testing::runTool("nsenter", QStringList{"-t", pid(), "-n", "--"} + command); }
    ~Namespace() {
        holder.kill();
        holder.waitForFinished(5000);
    }
};

// A process started in a namespace: its output, and whether it ended well.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    bool start(Namespace& ns, const QString& role, const QString& dir, const QString& address) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, role + ' ' + dir + ' ' + address);
        env.insert("QT_LOGGING_RULES", "*.debug=false");
        process->setProcessEnvironment(env);
        process->start("nsenter", {"-t", ns.pid(), "-n", "--", QCoreApplication::applicationFilePath(),
                                   "--gtest_filter=SyncThreeNamespacesChild.Run"});
        return process->waitForStarted(5000);
    }
    QByteArray read() {
        output += process->readAllStandardOutput();
        return output;
    }
    // The last state line's member, "" before any.
    std::string last(const std::string& key) {
        const QList<QByteArray> lines = read().split('\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!it->startsWith("state ")) continue;
            const std::string line = it->toStdString();
            const std::size_t from = line.find(key + "=");
            if (from == std::string::npos) return "";
            const std::size_t begin = from + key.size() + 1;
            // The names are last on the line and hold spaces of their own.
            if (key == "names") return line.substr(begin);
            return line.substr(begin, line.find(' ', begin) - begin);
        }
        return "";
    }
    bool said(const std::string& line) { return read().split('\n').contains(QByteArray::fromStdString(line)); }
    // What follows the prefix on the last line that starts with it.
    std::string lineAfter(const std::string& prefix) {
        std::string found;
        for (const QByteArray& line : read().split('\n')) {
            if (line.startsWith(QByteArray::fromStdString(prefix))) found = line.mid(prefix.size()).toStdString();
        }
        return found;
    }
    // Ended on its own, without a crash or a sanitizer's report.
    bool endedWell() {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(15'000)) return false;
        const QByteArray errors = process->readAllStandardError();
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 &&
               !errors.contains("Sanitizer");
    }
    std::string report(const std::string& name) {
        return "\n--- " + name + ":\n" + read().toStdString() + process->readAllStandardError().toStdString();
    }
    ~Child() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

TEST(SyncThreeNamespacesTest, ThreeDevicesConvergeAndARemovedDeviceIsShutOutWhileHostileHostsCrashNobody) {
    if (!link::testing::runTool("unshare", {"-n", "true"}) || !link::testing::runTool("nsenter", {"--version"})) {
        GTEST_SKIP() << "this machine does not allow network namespaces here";
    }
    qtApp();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path dir = temp.path().toStdString();
    const QString dirText = temp.path();

    // One vault, which every device holds as pairing leaves it: the membership admits A,
    // B and C, and they share the account's secret.
    const Bytes account(32, 0x3C);
    EngineDevice::createVault(
        {dir / "a", dir / "b", dir / "c"}, account, kPassword,
        [](crypto::CryptoBackend& backend, VaultRepository& repo, OstrelDatabase& db,
           const crypto::VaultSession& session, const OpenNode& root) {
            for (const char* name : {"Card", "Doomed"}) {
                repo.treeWriter().createChild(name, root, session, NodeType::secret).key.destroy();
            }
            auto identity = std::make_shared<link::DeviceIdentity>();
            identityFrom(backend, "a", *identity);
            identity->displayName = "Device a";
            MembershipService membership(backend, VaultDao(db), repo, identity);
            membership.ensure();
            for (const char* role : {"b", "c"}) {
                link::DeviceIdentity other;
                identityFrom(backend, role, other);
                membership.admit(other.exchangeKeyPair.publicKey, other.signingKeyPair.publicKey,
                                 std::string("Device ") + role, "", &session);
            }
        });
    std::ofstream(dir / "secret", std::ios::binary)
        .write(reinterpret_cast<const char*>(account.data()), static_cast<std::streamsize>(account.size()));

    // One LAN: a bridge in a namespace of its own, a veth from it to each host.
    Namespace hub;
    ASSERT_TRUE(hub.make());
    ASSERT_TRUE(hub.run({"ip", "link", "add", "br0", "type", "bridge"}));
    ASSERT_TRUE(hub.run({"ip", "link", "set", "br0", "up"}));
    const std::vector<std::pair<std::string, QString>> hosts = {
        {"a", "10.80.0.1"}, {"b", "10.80.0.2"}, {"c", "10.80.0.3"}, {"spoof", "10.80.0.8"}, {"hold", "10.80.0.9"}};
    std::map<std::string, std::unique_ptr<Namespace>> namespaces;
    for (const auto& [name, address] : hosts) {
        auto ns = std::make_unique<Namespace>();
        ASSERT_TRUE(ns->make());
        const QString outer = QString::fromStdString("h" + name);
        ASSERT_TRUE(link::testing::runTool("ip", {"link", "add", "eth0", "netns", ns->pid(), "type", "veth", "peer",
                                                  "name", outer, "netns", hub.pid()}));
        ASSERT_TRUE(hub.run({"ip", "link", "set", outer, "master", "br0"}));
        ASSERT_TRUE(hub.run({"ip", "link", "set", outer, "up"}));
        ASSERT_TRUE(ns->run({"ip", "link", "set", "lo", "up"}));
        ASSERT_TRUE(ns->run({"ip", "addr", "add", address + "/24", "dev", "eth0"}));
        ASSERT_TRUE(ns->run({"ip", "link", "set", "eth0", "up"}));
        namespaces[name] = std::move(ns);
    }
    const auto addressOf = [&](const std::string& name) {
        return std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == name; })->second;
    };
    std::map<std::string, std::unique_ptr<Child>> running;
    const auto launch = [&](const std::string& role, const std::string& where) {
        running[role] = std::make_unique<Child>();
        return running[role]->start(*namespaces[where], QString::fromStdString(role), dirText, addressOf(where));
    };
    const auto child = [&](const std::string& role) -> Child& { return *running.at(role); };
    const auto reports = [&] {
        std::string out;
        for (auto& [name, each] : running) out += each->report(name);
        return out;
    };
    const auto tell = [&](const std::string& role, const std::string& command) {
        writeLine(dir / ("cmd-" + role), command);
    };
    const auto pumpUntil = [](const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return link::testing::pumpUntil(done, limit);
    };

    for (const char* role : {"a", "b", "c"}) ASSERT_TRUE(launch(role, role));
    ASSERT_TRUE(pumpUntil([&] { return !child("b").lineAfter("fingerprint ").empty(); }, 10s)) << reports();
    writeLine(dir / "fingerprint-b", child("b").lineAfter("fingerprint "));
    ASSERT_TRUE(pumpUntil([&] { return !child("a").lineAfter("port ").empty(); }, 10s)) << reports();
    writeLine(dir / "port-a", child("a").lineAfter("port "));
    ASSERT_TRUE(launch("spoof", "spoof"));
    ASSERT_TRUE(launch("hold", "hold"));

    const auto converged = [&](std::initializer_list<const char*> roles, const std::string& linked) {
        const std::string root = child(*roles.begin()).last("root");
        return !root.empty() && std::all_of(roles.begin(), roles.end(), [&](const char* r) {
            return child(r).last("root") == root && child(r).last("linked") == linked;
        });
    };
    // Concurrent edits converge, the deletion holds against B's offline edit, and each
    // device is linked to the other two (never to the hosts that only claim to belong).
    ASSERT_TRUE(pumpUntil([&] { return converged({"a", "b", "c"}, "2"); }, 30s)) << reports();
    EXPECT_EQ(child("a").last("names"), "Card,Only on a,Only on b,Only on c,");

    // A locks and unlocks, B restarts: they find each other again, and an edit on A
    // reaches B while the holder keeps at A's listener.
    tell("a", "relock");
    ASSERT_TRUE(pumpUntil([&] { return child("a").said("relocked"); })) << reports();
    writeLine(dir / "port-a", child("a").lineAfter("port "));
    tell("b", "stop");
    ASSERT_TRUE(child("b").endedWell()) << reports();
    const std::string before = child("b").report("b before its restart");
    fs::remove(dir / "cmd-b");  // the stop was for the first run
    ASSERT_TRUE(launch("b", "b"));
    tell("a", "add After the restart");
    ASSERT_TRUE(pumpUntil([&] {
        return converged({"a", "b", "c"}, "2") && child("b").last("names").find("After the restart") != std::string::npos;
    }, 30s)) << reports() << before;

    // C is removed while its sessions are open: it hears of it and wipes itself, its
    // attachment included; A and B end their sessions with it. What a thief kept of C comes
    // back under a new key.
    ASSERT_TRUE(pumpUntil([&] { return mediaFiles(dir / "c") == 1; })) << reports();
    tell("c", "copy");
    ASSERT_TRUE(pumpUntil([&] { return child("c").said("copied"); })) << reports();
    tell("a", "remove c");
    ASSERT_TRUE(pumpUntil([&] { return child("c").said("wiped"); })) << reports();
    ASSERT_TRUE(pumpUntil([&] { return child("a").last("linked") == "1" && child("b").last("linked") == "1"; }))
        << reports();
    tell("c", "stop");
    EXPECT_TRUE(child("c").endedWell()) << reports();
    EXPECT_EQ(mediaFiles(dir / "c"), 0u);
    ASSERT_TRUE(launch("c2", "c"));
    ASSERT_TRUE(pumpUntil([&] { return !child("c2").last("root").empty(); })) << reports();
    const std::string thiefRoot = child("c2").last("root");
    tell("b", "add After the removal");
    ASSERT_TRUE(pumpUntil([&] {
        return converged({"a", "b"}, "1") && child("a").last("names").find("After the removal") != std::string::npos;
    })) << reports();
    pumpEvents(3s);  // time enough for the copy to try A and B
    EXPECT_EQ(child("c2").last("root"), thiefRoot) << reports();
    EXPECT_EQ(child("c2").last("linked"), "0") << reports();
    EXPECT_EQ(child("a").last("linked"), "1") << reports();

    // Everyone ends well: nobody crashed, the hostile hosts included.
    std::ofstream(dir / "spoof-stop").put('\n');
    std::ofstream(dir / "hold-stop").put('\n');
    for (const char* role : {"a", "b", "c2"}) tell(role, "stop");
    for (auto& [name, each] : running) EXPECT_TRUE(each->endedWell()) << name << reports();
    // The hostile hosts were met: the devices dialled the spoofer, and the holder kept
    // opening connections to A (more than A lets one address hold).
    EXPECT_GT(std::atoi(child("spoof").lineAfter("spoofer accepted ").c_str()), 0) << reports();
    EXPECT_GT(std::atoi(child("hold").lineAfter("holder opened ").c_str()), 16) << reports();
}

}  // namespace
}  // namespace ostrel::test
