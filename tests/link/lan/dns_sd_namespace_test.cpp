// Two devices, each in network, mount and process namespaces of its own with its own
// D-Bus system bus and Avahi daemon, joined by a veth pair that this test makes: they find
// each other through DNS-SD, one dials the other and a message crosses. A real
// avahi-browse sees the advertisement with its TXT keys. Nothing reaches a real
// interface of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "link/lan/lan_rendezvous.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

constexpr const char* kRoleVariable = "OSTREL_DNS_SD_CHILD";
constexpr const char* kType = "_ostrel-pair._tcp";
constexpr const char* kTag = "acct1";

QString tool(const QString& name) {
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

// Inside the namespaces: a rendezvous whose only discovery is DNS-SD (its beacon stays
// silent). "dialler" dials the first peer it finds and sends a message; "listener"
// prints what arrives.
void runChild(const std::string& role, const std::string& fingerprint) {
    LanBeacon beacon(LanBeacon::loopbackOnly());
    LanRendezvous::Config config;
    config.beacon = &beacon;
    LanRendezvous rendezvous({std::string(kTag), "Device " + fingerprint, fingerprint, kType}, config);
    std::vector<std::unique_ptr<MessageChannel>> accepted;
    QObject::connect(&rendezvous, &Rendezvous::incoming, &rendezvous, [&](MessageChannel* channel) {
        accepted.emplace_back(channel);
        QObject::connect(channel, &MessageChannel::messageReceived, channel, [](const WireMessage& m) {
            std::cout << "got " << m.type << std::endl;
        });
        channel->listen();
    });
    test::runTask(rendezvous.start());
    ASSERT_NE(rendezvous.discovery(), nullptr) << "DNS-SD did not start";
    std::cout << "advertised as " << rendezvous.discovery()->registeredName() << std::endl;
    std::unique_ptr<MessageChannel> dialled;
    bool dialling = false;
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < end) {
        test::pumpEvents(50ms);
        if (role != "dialler" || dialling || rendezvous.peers().empty()) continue;
        dialling = true;
        for (const DiscoveredPeer& p : rendezvous.mergedPeers()) {
            std::cout << "dnssd " << p.displayName << ' ' << p.fingerprint.value_or("") << ' ' << p.host() << ' '
                      << p.port << ' ' << p.accountTag.value_or("") << std::endl;
        }
        dialled = test::runTask(rendezvous.dial(rendezvous.peers().front()));
        if (!dialled) {
            std::cout << "dial failed" << std::endl;
            dialling = false;
            continue;
        }
        test::runTask(dialled->send({"hello-over-dns-sd", {}}));
        std::cout << "sent" << std::endl;
    }
}

TEST(DnsSdNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside the namespaces DnsSdNamespaceTest makes";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 2);
    runChild(parts[0].toStdString(), parts[1].toStdString());
}

using Side = testing::NamespaceSide;

TEST(DnsSdNamespaceTest, TwoDevicesFindAndDialEachOtherThroughRealAvahiDaemons) {
    for (const char* needed : {"avahi-daemon", "avahi-browse", "dbus-daemon", "unshare", "ip"}) {
        if (tool(needed).isEmpty()) GTEST_SKIP() << needed << " is not installed (scripts/setup installs it)";
    }
    if (!testing::runTool("unshare", {"-n", "-m", "-p", "--fork", "true"})) {
        GTEST_SKIP() << "this machine does not allow network, mount and process namespaces here";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testing::openToAvahi(dir.path());
    Side a{"a", "veA", "10.78.0.1", "dialler AAAA-1111-2222-3333"};
    Side b{"b", "veB", "10.78.0.2", "listener BBBB-4444-5555-6666"};
    for (Side* s : {&a, &b}) {
        const QString conf = testing::writeAvahiConf(dir.path(), s->name, s->device);
        ASSERT_FALSE(conf.isEmpty());
        const QString bus = "unix:path=" + dir.filePath("bus-" + s->name);
        const QString script =
            testing::avahiNamespaceScript(s->device, s->address, bus, conf, "DnsSdNamespaceChild.Run");
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, s->role);
        s->process->setProcessEnvironment(env);
        s->process->start("unshare", {"-n", "-m", "-p", "--fork", "--kill-child", "--", "sh", "-c", script,
                                      QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(s->process->waitForStarted(5000));
    }
    ASSERT_TRUE(testing::joinByVeth(a.process->processId(), b.process->processId()))
        << "could not make a veth pair between the namespaces";

    const bool crossed = pumpUntil([&] { return b.read().contains("got hello-over-dns-sd"); }, 30s);
    EXPECT_TRUE(crossed) << "A (" << a.process->state() << "):\n" << a.read().toStdString()
                         << a.process->readAllStandardError().toStdString() << "B (" << b.process->state() << "):\n"
                         << b.read().toStdString() << b.process->readAllStandardError().toStdString();
    // A found B through DNS-SD alone, with the TXT keys B published.
    EXPECT_TRUE(a.read().contains("dnssd Device BBBB-4444-5555-6666 BBBB-4444-5555-6666 10.78.0.2"))
        << a.output.toStdString();
    EXPECT_TRUE(a.output.contains(" acct1\n")) << a.output.toStdString();
    EXPECT_FALSE(a.output.contains("dnssd Device AAAA")) << "a device listed itself";

    // A user's own tool, asking B's daemon, sees A's service with its TXT keys (its
    // parsable output escapes the space of the name).
    QProcess browse;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("bus-b"));
    browse.setProcessEnvironment(env);
    browse.start(tool("avahi-browse"), {"-rpt", kType});
    ASSERT_TRUE(browse.waitForFinished(15'000));
    const QString seen = QString::fromUtf8(browse.readAllStandardOutput());
    bool listed = false;
    for (const QString& line : seen.split('\n')) {
        if (line.startsWith('=') && line.contains("Device\\032AAAA-1111-2222-3333") && line.contains("10.78.0.1") &&
            line.contains("\"fp=AAAA-1111-2222-3333\"") && line.contains("\"v=1\"") && line.contains("\"ac=acct1\"")) {
            listed = true;
        }
    }
    EXPECT_TRUE(listed) << seen.toStdString();
}

}  // namespace
}  // namespace ostrel::link
