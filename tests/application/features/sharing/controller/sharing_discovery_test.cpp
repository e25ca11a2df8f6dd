/*
 * Checks how devices found on the local network and over Bluetooth become one list, and when the
 * sharing session lets that list change. The first tests use the list alone, giving it complete
 * results per transport and reading back the merged peers. The others run a session with a fake
 * discovery, feed it services as the network would, and watch the stage and the peers. The last
 * one covers going online, which is separate from discovering.
 */
#include <gtest/gtest.h>

#include "application/features/sharing/controller/discovery_list.h"
#include "tests/application/features/sharing/controller/sharing_fixture.h"

namespace ostrel::test {
namespace {

// The fingerprint identifies a peer. Without one the first host does, so tests leave out one or
// both to reach those cases.
link::DiscoveredPeer lanPeer(std::string name, std::optional<std::string> fingerprint,
                             std::vector<std::string> hosts = {"10.0.0.2"}) {
    return link::DiscoveredPeer{std::move(name), std::move(hosts), 4000, std::move(fingerprint), std::nullopt};
}

link::BleDiscovery bleDevice(std::string name, std::string id) { return link::BleDiscovery{std::move(name), std::move(id), -50}; }

// Puts the transport in front of the name, so one comparison checks the order, the names and which
// of two merged entries was kept.
std::vector<std::string> namesOf(const std::vector<FoundDevice>& devices) {
    std::vector<std::string> names;
    for (const FoundDevice& d : devices) {
        names.push_back((d.transport == ShareTransport::lan ? "lan " : "ble ") + d.name);
    }
    return names;
}

struct MergeCase {
    const char* what;
    std::vector<link::DiscoveredPeer> lan;
    std::vector<link::BleDiscovery> ble;
    std::vector<std::string> expected;
};

TEST(DiscoveryList, MergesTheLanAndBluetoothLists) {
    const std::vector<MergeCase> cases = {
        {"a Bluetooth name that begins a LAN name is the same computer",
         {lanPeer("Desktop", "AA")}, {bleDevice("Desk", "b1")}, {"lan Desktop"}},
        {"an equal name too", {lanPeer("Desk", "AA")}, {bleDevice("Desk", "b1")}, {"lan Desk"}},
        {"a name found later in a LAN name is another device",
         {lanPeer("My Laptop", "AA")}, {bleDevice("Laptop", "b1")}, {"lan My Laptop", "ble Laptop"}},
        {"LAN devices first, whatever came first",
         {lanPeer("Tower", "AA")}, {bleDevice("Phone", "b1"), bleDevice("Tablet", "b2")},
         {"lan Tower", "ble Phone", "ble Tablet"}},
        {"two LAN peers with neither fingerprint nor host share one key: the later stays",
         {lanPeer("First", std::nullopt, {}), lanPeer("Second", std::nullopt, {})}, {}, {"lan Second"}},
        {"without a fingerprint the first host is the key",
         {lanPeer("One", std::nullopt, {"10.0.0.5"}), lanPeer("Two", std::nullopt, {"10.0.0.6"}),
          lanPeer("Three", std::nullopt, {"10.0.0.5", "10.0.0.9"})},
         {}, {"lan Three", "lan Two"}},
        {"the same fingerprint twice is one device",
         {lanPeer("Old name", "AA"), lanPeer("New name", "AA")}, {}, {"lan New name"}},
        {"Bluetooth devices are keyed by their id",
         {}, {bleDevice("Phone", "b1"), bleDevice("Phone again", "b1"), bleDevice("Watch", "b2")},
         {"ble Phone again", "ble Watch"}},
    };
    for (const MergeCase& c : cases) {
        DiscoveryList list;
        // Bluetooth goes in first on purpose, so that LAN devices leading the result cannot come
        // from the order of the calls.
        list.putBle(c.ble);
        list.putLan(c.lan);
        EXPECT_EQ(namesOf(list.peers()), c.expected) << c.what;
    }
}

TEST(DiscoveryList, AnUpdateReplacesOnlyItsOwnTransport) {
    DiscoveryList list;
    list.putLan({lanPeer("Tower", "AA"), lanPeer("Desktop", "BB")});
    list.putBle({bleDevice("Phone", "b1"), bleDevice("Desk", "b2")});
    // A new LAN result replaces the whole LAN list, so Desktop is gone. The Bluetooth "Desk" it
    // had hidden shows up again, which means a hidden entry must be kept and not thrown away when
    // the lists are merged.
    list.putLan({lanPeer("Tower", "AA")});
    EXPECT_EQ(namesOf(list.peers()), (std::vector<std::string>{"lan Tower", "ble Phone", "ble Desk"}));
    list.putBle({});
    EXPECT_EQ(namesOf(list.peers()), (std::vector<std::string>{"lan Tower"}));
}

class SharingDiscoveryTest : public SharingTest {
protected:
    // Plays a service resolved by the network, with the fingerprint in its "fp" entry. Discovery
    // must have been started, and after a refresh the service goes to the newest one.
    void feedLan(const std::string& name, const std::string& fingerprint) {
        ASSERT_NE(sharingServices->lastDiscovery, nullptr);
        sharingServices->lastDiscovery->serviceResolved(
            link::DnsSdService{name, {"10.0.0.7"}, 4000, {{"fp", fingerprint}, {"v", "1"}}});
    }
};

TEST_F(SharingDiscoveryTest, ListsWhatDiscoveryFindsOnlyWhileDiscovering) {
    runTask(sharing->discovery().startDiscovery());
    EXPECT_EQ(sharing->state().stage, SharingStage::discovering);
    // Looking for others does not announce this device: no rendezvous is made.
    ASSERT_EQ(sharingServices->rendezvousMade.size(), 0u);
    feedLan("Tower", "AA");
    EXPECT_EQ(namesOf(sharing->state().peers), (std::vector<std::string>{"lan Tower"}));

    // Connecting leaves the list as it was, though discovery still runs.
    sharing->review().offerReceivedPayload(link::SharePayload{});
    // The offer above moved the session to the reviewing stage, so a service found now is not
    // added to the peers.
    feedLan("Laptop", "BB");
    EXPECT_EQ(namesOf(sharing->state().peers), (std::vector<std::string>{"lan Tower"}));

    // A second start while one runs neither empties the list nor changes the stage.
    runTask(sharing->discovery().startDiscovery());
    EXPECT_EQ(sharing->state().stage, SharingStage::reviewing);
    EXPECT_EQ(sharing->state().peers.size(), 1u);

    // A refresh starts over.
    runTask(sharing->discovery().refreshDiscovery());
    EXPECT_EQ(sharing->state().stage, SharingStage::discovering);
    EXPECT_TRUE(sharing->state().peers.empty());
    feedLan("Laptop", "BB");
    // Tower was not found again after the refresh and is not carried over from the earlier list.
    EXPECT_EQ(namesOf(sharing->state().peers), (std::vector<std::string>{"lan Laptop"}));

    runTask(sharing->stop());
    EXPECT_EQ(sharing->state().stage, SharingStage::idle);
}

TEST_F(SharingDiscoveryTest, GoesOnlineOnceAndOnlyWhenDiscoverable) {
    // Going online is silently skipped while the device is not discoverable.
    sharingServices->isDiscoverable = false;
    runTask(sharing->goOnline());
    EXPECT_TRUE(sharingServices->rendezvousMade.empty());

    sharingServices->isDiscoverable = true;
    runTask(sharing->goOnline());
    // A second call while already online must not make another rendezvous.
    runTask(sharing->goOnline());
    ASSERT_EQ(sharingServices->rendezvousMade.size(), 1u);
    const link::RendezvousOptions& made = sharingServices->rendezvousMade.front();
    EXPECT_EQ(made.serviceType, "_ostrel._tcp");
    EXPECT_EQ(made.displayName, "Desk");
    EXPECT_EQ(made.fingerprint, sharingServices->me->fingerprint());
    EXPECT_FALSE(made.accountTag);
    EXPECT_TRUE(sharingServices->lastRendezvous->isStarted());

    // Going offline gives up the current rendezvous, so the next call makes a new one and the
    // total becomes two.
    runTask(sharing->goOffline());
    runTask(sharing->goOnline());
    EXPECT_EQ(sharingServices->rendezvousMade.size(), 2u);
}

}  // namespace
}  // namespace ostrel::test
