/*
 * Hands resolved and lost services to LanDiscovery directly, as a browser would, and checks the
 * peers it keeps and the lists it emits through peersChanged. The TXT attributes of a service
 * decide whether it is listed, and its name identifies it when it is resolved again or lost. Two
 * tests stand apart: one takes TXT records through writing and reading, the other makes the system
 * bus unreachable to see the failure reported.
 */
#include <gtest/gtest.h>

#include "link/lan/lan_discovery.h"
#include "link/lan/txt_record.h"
#include "link/link_error.h"

#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using test::runTask;

constexpr const char* kOwnFp = "AAAA-1111-2222-3333";

struct Browsing {
    LanDiscovery discovery;
    std::vector<std::vector<DiscoveredPeer>> lists;

    // Connected in the constructor, so lists holds what was emitted from the first service on.
    explicit Browsing(std::optional<std::string> tag = std::nullopt)
        : discovery("Laptop", kOwnFp, {std::move(tag), "_ostrel-pair._tcp"}) {
        QObject::connect(&discovery, &LanDiscovery::peersChanged, &discovery,
                         [this](const std::vector<DiscoveredPeer>& peers) { lists.push_back(peers); });
    }
};

DnsSdService service(std::string name, std::vector<std::string> addresses, TxtAttributes txt, int port = 5000) {
    return DnsSdService{std::move(name), std::move(addresses), port, std::move(txt)};
}

TEST(LanDiscoveryTest, AddressesAreRankedOrdinaryFirstAndLinkLocalLast) {
    // Only the link-local address moves; the others keep the order they came in.
    EXPECT_EQ(LanDiscovery::rankAddresses({"fe80::1", "192.168.1.7", "172.17.0.1", "2001:db8::5"}),
              (std::vector<std::string>{"192.168.1.7", "172.17.0.1", "2001:db8::5", "fe80::1"}));
    EXPECT_EQ(LanDiscovery::rankAddresses({"169.254.3.3", "", "10.0.0.2", "10.0.0.1"}),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "169.254.3.3"}));
}

TEST(LanDiscoveryTest, ServicesAreListedOnlyWhenTheyFollowTheRules) {
    struct Case {
        const char* what;
        std::optional<std::string> ourTag;
        DnsSdService service;
        bool listed;
    };
    // The version has to be present and equal to 1. An account is compared only when this side has
    // a tag of its own; a service that then names none is refused like one that names another.
    const std::vector<Case> cases = {
        {"a plain peer", std::nullopt, service("Desk", {"10.0.0.7"}, {{"fp", "BBBB"}, {"v", "1"}}), true},
        {"only an empty address", std::nullopt, service("Desk", {""}, {{"fp", "BBBB"}, {"v", "1"}}), false},
        {"this device", std::nullopt, service("Laptop", {"10.0.0.2"}, {{"fp", kOwnFp}, {"v", "1"}}), false},
        {"version 2", std::nullopt, service("Desk", {"10.0.0.7"}, {{"fp", "BBBB"}, {"v", "2"}}), false},
        {"no version", std::nullopt, service("Desk", {"10.0.0.7"}, {{"fp", "BBBB"}}), false},
        {"another account", std::string("A"), service("Desk", {"10.0.0.7"}, {{"fp", "B"}, {"v", "1"}, {"ac", "B"}}),
         false},
        {"no account", std::string("A"), service("Desk", {"10.0.0.7"}, {{"fp", "B"}, {"v", "1"}}), false},
        {"our account", std::string("A"), service("Desk", {"10.0.0.7"}, {{"fp", "B"}, {"v", "1"}, {"ac", "A"}}), true},
        {"any account without a tag", std::nullopt,
         service("Desk", {"10.0.0.7"}, {{"fp", "B"}, {"v", "1"}, {"ac", "B"}}), true},
    };
    for (const Case& c : cases) {
        Browsing b(c.ourTag);
        b.discovery.serviceResolved(c.service);
        EXPECT_EQ(b.discovery.peers().size(), c.listed ? 1u : 0u) << c.what;
        // A refused service must also stay silent: no list is emitted for it, not even an
        // unchanged one.
        EXPECT_EQ(b.lists.size(), c.listed ? 1u : 0u) << c.what;
    }
    Browsing b;
    b.discovery.serviceResolved(
        service("Desk", {"fe80::1", "10.0.0.7"}, {{"fp", "BBBB"}, {"v", "1"}, {"ac", "T"}}, 5123));
    // The hosts come out ranked, link-local last, although the service gave them the other way
    // round.
    EXPECT_EQ(b.discovery.peers(), (std::vector<DiscoveredPeer>{{"Desk", {"10.0.0.7", "fe80::1"}, 5123, "BBBB", "T"}}));
}

TEST(LanDiscoveryTest, AResolvedAgainServiceKeepsItsPlaceAndLostOnesLeave) {
    Browsing b;
    b.discovery.serviceResolved(service("One", {"10.0.0.1"}, {{"fp", "1111"}, {"v", "1"}}));
    b.discovery.serviceResolved(service("Two", {"10.0.0.2"}, {{"fp", "2222"}, {"v", "1"}}));
    // The same name again, with a new address and port. These replace the old ones, and the entry
    // stays first instead of moving behind Two.
    b.discovery.serviceResolved(service("One", {"10.0.0.9"}, {{"fp", "1111"}, {"v", "1"}}, 6000));
    auto peers = b.discovery.peers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].displayName, "One");
    EXPECT_EQ(peers[0].hosts, std::vector<std::string>{"10.0.0.9"});
    EXPECT_EQ(peers[0].port, 6000);
    EXPECT_EQ(b.lists.size(), 3u);
    b.discovery.serviceLost("Never seen");
    // Losing an unknown name changes nothing, so no list is sent and the count stays at three.
    EXPECT_EQ(b.lists.size(), 3u);
    b.discovery.serviceLost("One");
    ASSERT_EQ(b.lists.size(), 4u);
    ASSERT_EQ(b.lists.back().size(), 1u);
    EXPECT_EQ(b.lists.back()[0].displayName, "Two");
}

TEST(LanDiscoveryTest, StopSendsAnEmptyListEvenWithNothingRemembered) {
    Browsing b;
    runTask(b.discovery.stop());
    // The empty list is sent although no peer was ever known, so a listener can rely on getting
    // one after stop.
    ASSERT_EQ(b.lists.size(), 1u);
    EXPECT_TRUE(b.lists[0].empty());
    b.discovery.serviceResolved(service("Desk", {"10.0.0.7"}, {{"fp", "BBBB"}, {"v", "1"}}));
    runTask(b.discovery.stop());
    EXPECT_TRUE(b.discovery.peers().empty());
    EXPECT_TRUE(b.lists.back().empty());
    runTask(b.discovery.dispose());
    // Counted after dispose: a service that is resolved later must not cause another list.
    const auto sent = b.lists.size();
    b.discovery.serviceResolved(service("Desk", {"10.0.0.7"}, {{"fp", "BBBB"}, {"v", "1"}}));
    EXPECT_EQ(b.lists.size(), sent);
}

TEST(TxtRecordTest, ReadsAttributesAndRefusesWhatDoesNotFit) {
    // Keys are lowered, so V becomes v, and a bare flag gets an empty value. Strings with an empty
    // key or no content are skipped, the first fp wins over the second, and ac=x=y is split at its
    // first equals sign only.
    const Bytes record = writeTxtRecord({"fp=AB-CD", "V=1", "flag", "=nokey", "", "fp=second", "ac=x=y"});
    const auto attributes = readTxtRecord(record);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(*attributes, (TxtAttributes{{"fp", "AB-CD"}, {"v", "1"}, {"flag", ""}, {"ac", "x=y"}}));
    Bytes cut = record;
    // The last string is a length byte of 6 followed by ac=x=y. With two bytes removed and one
    // added, five bytes follow where six are promised, and the whole record is refused, not just
    // that string.
    cut.pop_back();
    cut.pop_back();
    cut.push_back(40);  // a string that runs past the end
    EXPECT_FALSE(readTxtRecord(cut));
    // The limit counts strings, not distinct keys: these all share one key, and one above the
    // limit is still refused. Exactly the limit is accepted.
    EXPECT_FALSE(readTxtRecord(writeTxtRecord(std::vector<std::string>(kMaxTxtEntries + 1, "k=v"))));
    EXPECT_TRUE(readTxtRecord(writeTxtRecord(std::vector<std::string>(kMaxTxtEntries, "k=v"))));
    EXPECT_FALSE(readTxtRecord(Bytes(kMaxTxtBytes + 1, 0)));
    // An empty record is valid and has no attributes, unlike a malformed one, which gives no
    // result.
    EXPECT_TRUE(readTxtRecord(Bytes{}));
}

TEST(LanDiscoveryTest, WithoutADaemonAdvertisingAndBrowsingFailWithAReason) {
    // A bus address where nothing listens stands for a machine without Avahi.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus");
    Browsing b;
    EXPECT_THROW(runTask(b.discovery.advertise(4000)), LinkError);
    EXPECT_THROW(runTask(b.discovery.browse()), LinkError);
    // A failed advertise must not leave the object claiming that it advertises.
    EXPECT_FALSE(b.discovery.isAdvertising());
    // The environment belongs to the whole process, so the setting would otherwise reach later
    // tests.
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace ostrel::link
