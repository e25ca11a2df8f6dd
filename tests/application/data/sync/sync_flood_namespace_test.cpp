// Two paired devices keep each other's edits arriving within a second while a host floods
// both their sync listeners. Each device runs a real sync engine over the program's LAN
// rendezvous in a network namespace of its own; a third namespace holds the flooding host,
// which adds 40 addresses to its side of the LAN and keeps three idle connections from
// each address open to each device, opening a new one the moment one is closed; a second
// flooder shares B's own address (a shared host, or a NAT in front of both) and floods A.
// The three namespaces meet on a bridge in a fourth. Edits go both ways while the flood
// runs, and again after B's engine restarts and the two link anew under it; none may take
// a second to arrive, and the two end converged. Nothing reaches a real interface of the
// machine, and with no system bus reachable no daemon is asked to publish anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <QProcess>
#include <QTemporaryDir>

#include "application/core/async/detach.h"
#include "domain/keys/key_types.h"
#include "link/lan/lan_rendezvous.h"
#include "tests/application/data/sync/engine_device.h"
#include "tests/application/features/pairing/namespace_child.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using crypto::NodeType;
namespace fs = std::filesystem;

constexpr const char* kRoleVariable = "OSTREL_SYNC_FLOOD_CHILD";
constexpr const char* kControlVariable = "OSTREL_SYNC_FLOOD_DIR";
constexpr const char* kPassword = "flood password";
constexpr const char* kServiceType = "_ostrel-sync._tcp";
constexpr const char* kAccountTag = "acct-flood";
constexpr int kFloodAddresses = 40;
constexpr int kConnectionsPerAddress = 3;
constexpr std::int64_t kEditLimitNs = 1'000'000'000;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void say(const std::string& line) { std::cout << line << std::endl; }

domain::SecretField password(const std::string& value) {
    return domain::SecretField("p", domain::KeyTypes::byId("password"), value);
}

// ---- Inside the namespaces ----

// A device: its engine over the LAN rendezvous (beacon discovery only), its root printed
// with the time whenever it changes, and the parent's commands from its command file:
// "edit" changes this device's own item, "restart" stops its engine and starts a new one.
void runDevice(const std::string& role, const fs::path& dir) {
    qtApp();
    EngineDevice device(dir / role, Bytes(32, 0x6B), kPassword, role == "a" ? "Desk" : "Laptop");
    const auto start = [&] {
        device.start(
            [&device] {
                return std::make_unique<link::LanRendezvous>(
                    link::RendezvousOptions{kAccountTag, device.identity->displayName, device.identity->fingerprint(),
                                            kServiceType},
                    link::LanRendezvous::Config{.dnsSd = false});
            },
            kAccountTag);
    };
    start();
    const auto port = [&] {
        const auto* lan = dynamic_cast<link::LanRendezvous*>(device.engine->lan().rendezvous());
        return lan ? lan->port() : 0;
    };
    std::vector<OpenNode> roots = device.repo->reads().roots(*device.session);
    const auto own = std::find_if(roots.front().payload->children.begin(), roots.front().payload->children.end(),
                                  [&](const crypto::ChildRef& c) { return c.name == "Item " + role; });
    ASSERT_NE(own, roots.front().payload->children.end());
    OpenNode item = *device.repo->reads().openChild(*own, *device.session);
    for (OpenNode& each : roots) each.key.destroy();

    std::int64_t root = 0;
    int shownPort = -1;
    bool linked = false;
    int edits = 0;
    std::size_t done = 0;
    while (!fs::exists(dir / "stop")) {
        pumpEvents(5ms);
        if (const std::int64_t now = device.sync->syncRoot(); now != root) {
            root = now;
            say("root " + std::to_string(root) + " " + std::to_string(monotonicNs()));
        }
        if (port() != shownPort) {
            shownPort = port();
            say("port " + std::to_string(shownPort));
        }
        if (const bool now = !device.engine->reporter().peerStatus().empty(); now != linked) {
            linked = now;
            say(linked ? "linked" : "unlinked");
        }
        const std::vector<std::string> commands = readLines(dir / ("cmd-" + role));
        for (; done < commands.size(); ++done) {
            if (commands[done] == "edit") {
                const std::int64_t at = monotonicNs();
                item = device.repo->treeWriter().updateNode({password(role + " edit " + std::to_string(++edits))}, item);
                // What changes the vault starts a pass at once, as the program's change hook does.
                detach(device.engine.get(), device.engine->syncNow());
                say("edited " + std::to_string(at) + " root=" + std::to_string(device.sync->syncRoot()));
            } else if (commands[done] == "restart") {
                runTask(device.engine->stop());
                device.engine.reset();
                start();
                linked = false;
                say("restarted");
            }
        }
    }
    item.key.destroy();
    runTask(device.engine->stop());
    device.engine.reset();
    say("stopped");
}

// One flooding connection: a socket from one of the host's addresses to one listener.
struct FloodSocket {
    int fd = -1;
    std::size_t source = 0;
    std::size_t target = 0;
};

// Keeps kConnectionsPerAddress idle connections from each source address to each target
// open, opening a new one the moment one is closed, until told to stop; says how many it
// opened. Churning, it also closes and reopens every connection all the time, whether or
// not the target closed it.
void runFlooder(const fs::path& dir, const std::vector<std::string>& sources, const std::vector<std::string>& targets,
                bool churn = false) {
    std::vector<sockaddr_in> to(targets.size());
    std::vector<std::string> aimedAt;
    std::vector<FloodSocket> sockets;
    std::int64_t opened = 0;
    const auto open = [&](FloodSocket& s) {
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, sources[s.source].c_str(), &from.sin_addr);
        ::bind(s.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        ::connect(s.fd, reinterpret_cast<const sockaddr*>(&to[s.target]), sizeof to[s.target]);
        ++opened;
    };
    const std::int64_t began = monotonicNs();
    std::int64_t lookedAt = 0;
    while (!fs::exists(dir / "stop-flood")) {
        // The targets' ports, as the parent writes them (anew when a device restarts).
        if (monotonicNs() - lookedAt > 200'000'000) {
            lookedAt = monotonicNs();
            const std::vector<std::string> ports = readLines(dir / "ports");
            if (ports.size() >= targets.size() && ports != aimedAt) {
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    to[t].sin_family = AF_INET;
                    to[t].sin_port = htons(static_cast<std::uint16_t>(std::stoi(ports[t])));
                    inet_pton(AF_INET, targets[t].c_str(), &to[t].sin_addr);
                }
                // Said each time, so that the parent knows when a restarted device's new
                // port has the flood on it.
                std::string aimed = "aimed";
                for (const std::string& port : ports) aimed += " " + port;
                say(aimed);
                if (aimedAt.empty()) {
                    for (std::size_t s = 0; s < sources.size(); ++s) {
                        for (std::size_t t = 0; t < targets.size(); ++t) {
                            for (int i = 0; i < kConnectionsPerAddress; ++i) sockets.push_back({-1, s, t});
                        }
                    }
                    for (FloodSocket& s : sockets) open(s);
                    say("flooding");
                }
                aimedAt = ports;
            }
        }
        if (sockets.empty()) {
            usleep(20'000);
            continue;
        }
        if (churn) {
            for (FloodSocket& s : sockets) {
                ::close(s.fd);
                open(s);
            }
            usleep(1000);
            continue;
        }
        std::vector<pollfd> polled;
        for (const FloodSocket& s : sockets) polled.push_back({s.fd, POLLIN | POLLRDHUP, 0});
        if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (polled[i].revents == 0) continue;
            char sink[256];
            if (!(polled[i].revents & (POLLHUP | POLLERR | POLLRDHUP)) && ::read(sockets[i].fd, sink, sizeof sink) > 0) {
                continue;
            }
            ::close(sockets[i].fd);
            open(sockets[i]);
        }
    }
    for (const FloodSocket& s : sockets) ::close(s.fd);
    const double seconds = static_cast<double>(monotonicNs() - began) / 1e9;
    say("flooder opened " + std::to_string(opened) + " rate " + std::to_string(static_cast<std::int64_t>(opened / seconds)));
}

TEST(SyncFloodNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside the namespaces SyncFloodNamespaceTest makes";
    const std::string name = role;
    const fs::path dir = std::getenv(kControlVariable);
    if (name == "flood") {
        std::vector<std::string> sources;
        for (int i = 0; i < kFloodAddresses; ++i) sources.push_back("10.78.0." + std::to_string(100 + i));
        runFlooder(dir, sources, {"10.78.0.1", "10.78.0.2"});
    } else if (name == "nat") {
        runFlooder(dir, {"10.78.0.2"}, {"10.78.0.1"}, true);
    } else {
        runDevice(name, dir);
    }
}

// ---- The parent ----

// A namespace of its own, held by a sleeping process: the LAN's bridge.
struct Hub {
    QProcess holder;
    bool make() {
        holder.start("unshare", {"-n", "--", "sleep", "600"});
        return holder.waitForStarted(5000) && link::testing::waitForOwnNetworkNamespace(holder.processId());
    }
    QString pid() const { return QString::number(holder.processId()); }
    bool run(const QStringList& command) {
        return link::testing::runTool("nsenter", QStringList{"-t", pid(), "-n", "--"} + command);
    }
    // Joins the process's namespace to the bridge with a veth whose inner end is eth0.
    bool attach(qint64 process, const QString& outer) {
        return link::testing::waitForOwnNetworkNamespace(process) &&
               link::testing::runTool("ip", {"link", "add", "eth0", "netns", QString::number(process), "type", "veth",
                                             "peer", "name", outer, "netns", pid()}) &&
               run({"ip", "link", "set", outer, "master", "br0"}) && run({"ip", "link", "set", outer, "up"});
    }
    ~Hub() {
        holder.kill();
        holder.waitForFinished(5000);
    }
};

std::int64_t rootIn(const std::string& line) {
    const std::size_t at = line.find("root=");
    return at == std::string::npos ? 0 : std::stoll(line.substr(at + 5));
}

// The device's printed lines that start with the prefix, in order.
std::vector<std::string> linesOf(NamespaceChild& child, const std::string& prefix) {
    child.lineAfter("");
    std::vector<std::string> out;
    for (const QByteArray& line : child.output.split('\n')) {
        if (line.startsWith(QByteArray::fromStdString(prefix))) out.push_back(line.toStdString());
    }
    return out;
}

// When the device's root first became `root` at or after `from`, or -1.
std::int64_t reachedAt(NamespaceChild& child, std::int64_t root, std::int64_t from) {
    const std::string prefix = "root " + std::to_string(root) + " ";
    for (const std::string& line : linesOf(child, prefix)) {
        const std::int64_t at = std::stoll(line.substr(prefix.size()));
        if (at >= from) return at;
    }
    return -1;
}

TEST(SyncFloodNamespaceTest, EditsBetweenPairedDevicesArriveWithinASecondWhileAHostFloodsTheirListeners) {
    if (!link::testing::runTool("unshare", {"-n", "true"}) || !link::testing::runTool("nsenter", {"--version"})) {
        GTEST_SKIP() << "this machine does not allow network namespaces here";
    }
    qtApp();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path dir = temp.path().toStdString();
    EngineDevice::createVault({dir / "a", dir / "b"}, Bytes(32, 0x6B), kPassword,
                              [](crypto::CryptoBackend&, VaultRepository& repo, OstrelDatabase&,
                                 const crypto::VaultSession& session, const OpenNode& root) {
                                  for (const char* name : {"Item a", "Item b"}) {
                                      repo.treeWriter()
                                          .createChild(name, root, session, NodeType::secret,
                                                       {.fields = {password("first")}})
                                          .key.destroy();
                                  }
                              });

    Hub hub;
    ASSERT_TRUE(hub.make());
    ASSERT_TRUE(hub.run({"ip", "link", "add", "br0", "type", "bridge"}));
    ASSERT_TRUE(hub.run({"ip", "link", "set", "br0", "up"}));
    std::map<std::string, NamespaceChild> children;
    const auto launch = [&](const std::string& role, const QString& address) {
        NamespaceChild& child = children[role];
        if (!child.start(kRoleVariable, QString::fromStdString(role), kControlVariable, temp.path(),
                         "SyncFloodNamespaceChild.Run") ||
            !hub.attach(child.process->processId(), QString::fromStdString("h" + role)) ||
            !configureNamespace(child.process->processId(), "eth0", address)) {
            return false;
        }
        return true;
    };
    const auto reports = [&] {
        std::string out;
        for (auto& [role, child] : children) out += "\n--- " + role + ":\n" + child.everything();
        return out;
    };
    const auto tell = [&](const std::string& role, const std::string& command) {
        std::ofstream(dir / ("cmd-" + role), std::ios::app) << command << "\n";
    };
    ASSERT_TRUE(launch("a", "10.78.0.1"));
    ASSERT_TRUE(launch("b", "10.78.0.2"));
    ASSERT_TRUE(launch("flood", "10.78.0.100"));
    const qint64 flooder = children["flood"].process->processId();
    for (int i = 1; i < kFloodAddresses; ++i) {
        ASSERT_TRUE(link::testing::runTool("nsenter", {"-t", QString::number(flooder), "-n", "ip", "addr", "add",
                                                       QStringLiteral("10.78.0.%1/24").arg(100 + i), "dev", "eth0"}));
    }
    // The second flooder runs inside B's namespace, from B's own address.
    NamespaceChild& nat = children["nat"];
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, "nat");
        env.insert(kControlVariable, temp.path());
        nat.process->setProcessEnvironment(env);
        nat.process->start("nsenter", {"-t", QString::number(children["b"].process->processId()), "-n", "--",
                                       QCoreApplication::applicationFilePath(),
                                       "--gtest_filter=SyncFloodNamespaceChild.Run"});
        ASSERT_TRUE(nat.process->waitForStarted(5000));
    }

    // The two find each other and link before the flood.
    ASSERT_TRUE(link::testing::pumpUntil([&] { return children["a"].said("linked") && children["b"].said("linked"); },
                                         90s))
        << reports();
    const auto portOf = [&](const std::string& role) { return linesOf(children[role], "port ").back().substr(5); };
    std::ofstream(dir / "ports") << portOf("a") << "\n" << portOf("b") << "\n";
    ASSERT_TRUE(children["flood"].waitFor("flooding", 30s)) << reports();
    ASSERT_TRUE(nat.waitFor("flooding", 30s)) << reports();
    link::testing::pumpUntil([] { return false; }, 2s);

    // Edits both ways: each arrives within a second.
    std::vector<double> latenciesMs;
    const auto editOn = [&](const std::string& from, const std::string& to) {
        const std::size_t before = linesOf(children[from], "edited ").size();
        tell(from, "edit");
        EXPECT_TRUE(link::testing::pumpUntil([&] { return linesOf(children[from], "edited ").size() > before; }, 30s));
        const std::string edited = linesOf(children[from], "edited ").back();
        const std::int64_t at = std::stoll(edited.substr(7));
        const std::int64_t root = rootIn(edited);
        std::int64_t arrived = -1;
        link::testing::pumpUntil([&] { return (arrived = reachedAt(children[to], root, at)) >= 0; }, 30s);
        latenciesMs.push_back(arrived < 0 ? 30'000.0 : static_cast<double>(arrived - at) / 1e6);
        EXPECT_GE(arrived, 0) << "an edit on " << from << " never reached " << to;
        if (arrived >= 0) {
            EXPECT_LT(arrived - at, kEditLimitNs) << "an edit on " << from << " took that long";
        }
        link::testing::pumpUntil([] { return false; }, 200ms);
    };
    for (int i = 0; i < 6; ++i) {
        editOn("a", "b");
        editOn("b", "a");
    }

    // B's engine starts anew: the two link again under the flood, and edits go on arriving.
    const std::size_t linkedBefore = linesOf(children["b"], "linked").size();
    tell("b", "restart");
    ASSERT_TRUE(link::testing::pumpUntil([&] { return linesOf(children["b"], "linked").size() > linkedBefore; }, 30s))
        << reports();
    const std::size_t aimedBefore = linesOf(children["flood"], "aimed ").size();
    const std::size_t natAimedBefore = linesOf(nat, "aimed ").size();
    std::ofstream(dir / "ports") << portOf("a") << "\n" << portOf("b") << "\n";
    // The floods turn on B's new listener before the edits go on, as they did on the first.
    ASSERT_TRUE(link::testing::pumpUntil([&] {
        return linesOf(children["flood"], "aimed ").size() > aimedBefore && linesOf(nat, "aimed ").size() > natAimedBefore;
    }, 30s)) << reports();
    link::testing::pumpUntil([] { return false; }, 2s);
    for (int i = 0; i < 3; ++i) {
        editOn("a", "b");
        editOn("b", "a");
    }

    std::ofstream(dir / "stop-flood").put('\n');
    ASSERT_TRUE(
        link::testing::pumpUntil([&] { return children["flood"].lineAfter("flooder opened ").has_value(); }, 15s));
    ASSERT_TRUE(link::testing::pumpUntil([&] { return nat.lineAfter("flooder opened ").has_value(); }, 15s));
    std::string summary = "edit latencies (ms):";
    for (double ms : latenciesMs) summary += " " + std::to_string(static_cast<int>(ms));
    std::cout << summary << "\nflooder: " << *children["flood"].lineAfter("flooder opened ")
              << "\nflooder on B's address: " << *nat.lineAfter("flooder opened ") << std::endl;
    // The flood was real: connections were opened all along.
    EXPECT_GT(std::stoll(*children["flood"].lineAfter("flooder opened ")), 5'000) << reports();
    EXPECT_GT(std::stoll(*nat.lineAfter("flooder opened ")), 1'000) << reports();

    // Nothing lost: both end on the same root.
    std::ofstream(dir / "stop").put('\n');
    for (const char* role : {"a", "b"}) {
        ASSERT_TRUE(children[role].waitFor("stopped", 30s)) << reports();
    }
    const auto lastRoot = [&](const std::string& role) {
        const std::vector<std::string> roots = linesOf(children[role], "root ");
        return roots.empty() ? std::string() : roots.back().substr(5, roots.back().rfind(' ') - 5);
    };
    EXPECT_EQ(lastRoot("a"), lastRoot("b")) << reports();
}

}  // namespace
}  // namespace ostrel::test
