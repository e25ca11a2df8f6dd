// Two beacons, each in a network namespace of its own, joined by a veth pair that this
// test makes: nothing they send can reach a real interface of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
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
// beacon with quick timers, and prints every peer it hears as "peer <fp> <host> <port>".
void runChild(const std::string& fingerprint, const QHostAddress& address) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!hasAddress(address)) {
        if (std::chrono::steady_clock::now() > end) FAIL() << "no address appeared";
        test::pumpEvents(20ms);
    }
    LanBeacon::Config config;
    config.announcePeriod = 200ms;
    config.udpSweepPeriod = 300ms;
    config.tcpSweepPeriod = 500ms;
    LanBeacon beacon(config);
    auto* stream = beacon.join({"node " + fingerprint, fingerprint, kType, 4100, std::nullopt});
    QObject::connect(stream, &LanBeaconStream::peers, stream, [](const std::vector<DiscoveredPeer>& peers) {
        for (const DiscoveredPeer& p : peers) {
            std::cout << "peer " << p.fingerprint.value_or("") << ' ' << p.host() << ' ' << p.port << std::endl;
        }
    });
    test::pumpEvents(20s);  // the parent ends the child
}

TEST(LanNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside a namespace made by LanNamespaceTest";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 2);
    runChild(parts[0].toStdString(), QHostAddress(parts[1]));
}

struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    bool start(const QString& fingerprint, const QString& address) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, fingerprint + ' ' + address);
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
    ~Child() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

TEST(LanNamespaceTest, TwoBeaconsFindEachOtherOverAVethPair) {
    if (!testing::runTool("unshare", {"-n", "true"})) GTEST_SKIP() << "this machine does not allow network namespaces here";
    Child a;
    Child b;
    ASSERT_TRUE(a.start("AAAA", "10.77.0.1"));
    ASSERT_TRUE(b.start("BBBB", "10.77.0.2"));
    ASSERT_TRUE(testing::joinByVeth(a.process->processId(), b.process->processId()))
        << "could not make a veth pair between the namespaces";
    const QString pidA = QString::number(a.process->processId());
    const QString pidB = QString::number(b.process->processId());
    const auto configure = [](const QString& pid, const QString& dev, const QString& address) {
        return testing::runTool("nsenter", {"-t", pid, "-n", "ip", "link", "set", "lo", "up"}) &&
               testing::runTool("nsenter", {"-t", pid, "-n", "ip", "addr", "add", address + "/24", "dev", dev}) &&
               testing::runTool("nsenter", {"-t", pid, "-n", "ip", "link", "set", dev, "up"});
    };
    ASSERT_TRUE(configure(pidA, "veA", "10.77.0.1"));
    ASSERT_TRUE(configure(pidB, "veB", "10.77.0.2"));

    const auto end = std::chrono::steady_clock::now() + 15s;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        test::pumpEvents(50ms);
        found = a.heard("peer BBBB 10.77.0.2 4100") && b.heard("peer AAAA 10.77.0.1 4100");
    }
    EXPECT_TRUE(found) << "A heard:\n" << a.output.toStdString() << "B heard:\n" << b.output.toStdString()
                       << a.process->readAllStandardError().toStdString();
}

}  // namespace
}  // namespace ostrel::link
