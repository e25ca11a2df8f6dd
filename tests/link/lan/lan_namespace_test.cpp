// Two beacons, each in a network namespace of its own, joined by a veth pair that this
// test makes: nothing they send can reach a real interface of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QProcess>

#include "link/lan/lan_beacon.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRoleVariable = "OSTREL_LAN_NAMESPACE_CHILD";
constexpr const char* kType = "_ostrel-pair._tcp";

bool hasAddress(const QHostAddress& wanted) {
    return QNetworkInterface::allAddresses().contains(wanted);
}

// The body of each child: waits for the address the parent gives its namespace, joins a
// beacon with quick timers, and prints every peer it hears as "peer <fp> <host> <port>",
// and each list it is given as "list <fp>,...".
// A sweeping child finds others by its UDP sweeps alone, many times a second: nothing
// multicast, no TCP sweep, and a peer it has not heard for a second is dropped.
void runChild(const std::string& fingerprint, const QHostAddress& address, bool sweeping) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!hasAddress(address)) {
        if (std::chrono::steady_clock::now() > end) FAIL() << "no address appeared";
        test::pumpEvents(20ms);
    }
    LanBeacon::Config config;
    config.announcePeriod = 200ms;
    config.udpSweepPeriod = 300ms;
    config.tcpSweepPeriod = 500ms;
    if (sweeping) {
        config.multicastGroup.reset();
        config.udpSweepPeriod = 100ms;
        config.tcpSweepPeriod = 1h;
        config.seenWindow = 1s;
        config.prunePeriod = 200ms;
    }
    LanBeacon beacon(config);
    auto* stream = beacon.join({"node " + fingerprint, fingerprint, kType, 4100, std::nullopt});
    QObject::connect(stream, &LanBeaconStream::peers, stream, [](const std::vector<DiscoveredPeer>& peers) {
        for (const DiscoveredPeer& p : peers) {
            std::cout << "peer " << p.fingerprint.value_or("") << ' ' << p.host() << ' ' << p.port << std::endl;
        }
        std::string list;
        for (const DiscoveredPeer& p : peers) list += p.fingerprint.value_or("") + ",";
        std::cout << "list " << list << std::endl;
    });
    test::pumpEvents(20s);  // the parent ends the child
}

TEST(LanNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside a namespace made by LanNamespaceTest";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 3);
    runChild(parts[0].toStdString(), QHostAddress(parts[1]), parts[2] == "sweeping");
}

struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    bool start(const QString& fingerprint, const QString& address, const QString& mode = "quick") {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, fingerprint + ' ' + address + ' ' + mode);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start("unshare", {"-n", "--", QCoreApplication::applicationFilePath(),
                                   "--gtest_filter=LanNamespaceChild.Run"});
        return process->waitForStarted(5000);
    }
    bool heard(const QByteArray& line) {
        output += process->readAllStandardOutput();
        return output.contains(line);
    }
    // The last list of peers it was given.
    QByteArray lastList() {
        output += process->readAllStandardOutput();
        const qsizetype at = output.lastIndexOf("list ");
        return at < 0 ? QByteArray() : output.mid(at + 5, output.indexOf('\n', at) - at - 5);
    }
    ~Child() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// Joins the two children's namespaces by a veth pair with 10.77.0.1/24 and 10.77.0.2/24.
::testing::AssertionResult joinOnA24(Child& a, Child& b) {
    if (!testing::joinByVeth(a.process->processId(), b.process->processId())) {
        return ::testing::AssertionFailure() << "could not make a veth pair between the namespaces";
    }
    const auto configure = [](qint64 processId, const QString& dev, const QString& address) {
        const QString pid = QString::number(processId);
        return testing::runTool("nsenter", {"-t", pid, "-n", "ip", "link", "set", "lo", "up"}) &&
               testing::runTool("nsenter", {"-t", pid, "-n", "ip", "addr", "add", address + "/24", "dev", dev}) &&
               testing::runTool("nsenter", {"-t", pid, "-n", "ip", "link", "set", dev, "up"});
    };
    if (!configure(a.process->processId(), "veA", "10.77.0.1") ||
        !configure(b.process->processId(), "veB", "10.77.0.2")) {
        return ::testing::AssertionFailure() << "could not address the veth pair";
    }
    return ::testing::AssertionSuccess();
}

TEST(LanNamespaceTest, TwoBeaconsFindEachOtherOverAVethPair) {
    if (!testing::runTool("unshare", {"-n", "true"})) GTEST_SKIP() << "this machine does not allow network namespaces here";
    Child a;
    Child b;
    ASSERT_TRUE(a.start("AAAA", "10.77.0.1"));
    ASSERT_TRUE(b.start("BBBB", "10.77.0.2"));
    ASSERT_TRUE(joinOnA24(a, b));

    const auto end = std::chrono::steady_clock::now() + 15s;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        test::pumpEvents(50ms);
        found = a.heard("peer BBBB 10.77.0.2 4100") && b.heard("peer AAAA 10.77.0.1 4100");
    }
    EXPECT_TRUE(found) << "A heard:\n" << a.output.toStdString() << "B heard:\n" << b.output.toStdString()
                       << a.process->readAllStandardError().toStdString();
}

// On a /24 where only these two hosts answer, each sweep leaves some 250 probes waiting
// seconds on address resolution. Two devices that find each other by sweeping alone keep
// hearing each other all the same: once they have, neither drops the other (which each
// does after a second without an answer) while many sweeps' probes pile up.
TEST(LanNamespaceTest, SweepsOfAQuietNetworkNeverCrowdOutTheAnswersBetweenDevices) {
    if (!testing::runTool("unshare", {"-n", "true"})) GTEST_SKIP() << "this machine does not allow network namespaces here";
    Child a;
    Child b;
    ASSERT_TRUE(a.start("AAAA", "10.77.0.1", "sweeping"));
    ASSERT_TRUE(b.start("BBBB", "10.77.0.2", "sweeping"));
    ASSERT_TRUE(joinOnA24(a, b));
    const auto pumpUntil = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) test::pumpEvents(50ms);
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return a.lastList() == "BBBB," && b.lastList() == "AAAA,"; }, 10s))
        << "A heard:\n" << a.output.toStdString() << "B heard:\n" << b.output.toStdString();
    const qsizetype fromA = a.output.size();
    const qsizetype fromB = b.output.size();
    // Several address-resolution time-outs' worth of sweeps.
    pumpUntil([] { return false; }, 8s);
    a.lastList();
    b.lastList();
    const QByteArray laterA = a.output.mid(fromA);
    const QByteArray laterB = b.output.mid(fromB);
    EXPECT_FALSE(laterA.contains("list \n")) << "A lost B:\n" << laterA.toStdString();
    EXPECT_FALSE(laterB.contains("list \n")) << "B lost A:\n" << laterB.toStdString();
}

}  // namespace
}  // namespace ostrel::link
