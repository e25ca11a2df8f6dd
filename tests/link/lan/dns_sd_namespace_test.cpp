// Two devices, each in network, mount and process namespaces of its own with its own
// D-Bus system bus and Avahi daemon, joined by a veth pair that this test makes: they find
// each other through DNS-SD, one dials the other and a message crosses. A real
// avahi-browse sees the advertisement with its TXT keys. Nothing reaches a real
// interface of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "link/lan/lan_rendezvous.h"
#include "tests/link/lan/avahi_namespaces.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

constexpr const char* kRoleVariable = "OSTREL_DNS_SD_CHILD";
constexpr const char* kType = "_ostrel-pair._tcp";
constexpr const char* kTag = "acct1";

// Inside the namespaces: a rendezvous whose only discovery is DNS-SD (its beacon stays
// silent). Each side prints every peer it finds; "dialler" dials the first and sends a
// message, "listener" prints what arrives. Both run until the parent ends them (the limit
// only keeps a child from outliving a parent that died): a child that left on its own
// clock withdrew its advertisement while the parent, slowed by a busy machine, still
// asked the other daemon for it.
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
    std::set<std::string> shown;
    bool dialling = false;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        test::pumpEvents(50ms);
        for (const DiscoveredPeer& p : rendezvous.mergedPeers()) {
            if (!shown.insert(p.displayName).second) continue;
            std::cout << "dnssd " << p.displayName << ' ' << p.fingerprint.value_or("") << ' ' << p.host() << ' '
                      << p.port << ' ' << p.accountTag.value_or("") << std::endl;
        }
        if (role != "dialler" || dialling || rendezvous.peers().empty()) continue;
        dialling = true;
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

// A (fingerprint AAAA-...) and B (BBBB-...) in their namespaces, joined.
class DnsSdNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = testing::avahiNamespacesMissing()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(dir.isValid());
        testing::openToDaemons(dir);
    }
    void startBoth(const QString& roleOfA) {
        ASSERT_TRUE(a.start(dir, "DnsSdNamespaceChild.Run", kRoleVariable, roleOfA + " AAAA-1111-2222-3333"));
        ASSERT_TRUE(b.start(dir, "DnsSdNamespaceChild.Run", kRoleVariable, "listener BBBB-4444-5555-6666"));
        ASSERT_TRUE(testing::joinByVeth(a.process->processId(), b.process->processId()))
            << "could not make a veth pair between the namespaces";
    }
    // B's own rendezvous found A through B's daemon: from then on that daemon holds A's
    // service.
    void waitUntilBFoundA() {
        const bool found = pumpUntil([&] { return b.read().contains("dnssd Device AAAA-1111-2222-3333 "); }, 60s);
        ASSERT_TRUE(found) << a.report() << b.report();
    }
    // A's resolved service in avahi-browse's parsable output (which escapes the name's
    // space), on the host `host`, with its TXT keys.
    static bool listsA(const QString& seen, const QString& host = "ostrel-a.local") {
        for (const QString& line : seen.split('\n')) {
            const QStringList f = line.split(';');
            if (f.size() >= 10 && f[0] == "=" && f[3].startsWith("Device\\032AAAA-1111-2222-3333") && f[6] == host &&
                f[7] == "10.78.0.1" && f[9].contains("\"fp=AAAA-1111-2222-3333\"") && f[9].contains("\"v=1\"") &&
                f[9].contains("\"ac=acct1\"")) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir dir;
    testing::AvahiNamespaceSide a{"a", "veA", "10.78.0.1"};
    testing::AvahiNamespaceSide b{"b", "veB", "10.78.0.2"};
};

TEST_F(DnsSdNamespaceTest, TwoDevicesFindAndDialEachOtherThroughRealAvahiDaemons) {
    ASSERT_NO_FATAL_FAILURE(startBoth("dialler"));
    const bool crossed = pumpUntil([&] { return b.read().contains("got hello-over-dns-sd"); }, 30s);
    EXPECT_TRUE(crossed) << a.report() << b.report();
    // A found B through DNS-SD alone, with the TXT keys B published.
    EXPECT_TRUE(a.read().contains("dnssd Device BBBB-4444-5555-6666 BBBB-4444-5555-6666 10.78.0.2"))
        << a.output.toStdString();
    EXPECT_TRUE(a.output.contains(" acct1\n")) << a.output.toStdString();
    EXPECT_FALSE(a.output.contains("dnssd Device AAAA")) << "a device listed itself";

    ASSERT_NO_FATAL_FAILURE(waitUntilBFoundA());

    // A user's own tool, asking B's daemon, sees A's service with its TXT keys.
    const QString seen = testing::browseUntil(b.bus(dir), kType, [](const QString& s) { return listsA(s); });
    EXPECT_TRUE(listsA(seen)) << seen.toStdString() << a.report() << b.report();
}

// A daemon that takes another host name (the computer renamed, or its name found taken on
// the network) withdraws every service of its clients and asks them to publish again once
// the new name holds: the device is found again, under the new host.
TEST_F(DnsSdNamespaceTest, AnAdvertisementComesBackAfterTheDaemonRenamesItsHost) {
    ASSERT_NO_FATAL_FAILURE(startBoth("listener"));
    ASSERT_NO_FATAL_FAILURE(waitUntilBFoundA());

    ASSERT_TRUE(testing::runWithBus(a.bus(dir), "avahi-set-host-name", {"ostrel-a-renamed"}));
    const auto listsRenamedA = [](const QString& s) { return listsA(s, "ostrel-a-renamed.local"); };
    const QString seen = testing::browseUntil(b.bus(dir), kType, listsRenamedA, 30s);
    EXPECT_TRUE(listsRenamedA(seen)) << seen.toStdString() << a.report() << b.report();
}

}  // namespace
}  // namespace ostrel::link
