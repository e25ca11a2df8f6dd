// Bytes from the local network as a beacon datagram and as a registration line: both
// readers must drop what breaks their rules and never record our own device.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>

#include "link/lan/lan_beacon.h"

using namespace ostrel;
using namespace ostrel::link;

namespace {

constexpr const char* kType = "_ostrel-sync._tcp";
constexpr const char* kOwn = "OWN";

LanBeacon& beacon() {
    static int argc = 1;
    static char name[] = "lan_beacon_messages";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static LanBeacon* instance = new LanBeacon(LanBeacon::loopbackOnly());
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LanBeacon& b = beacon();
    b.join({"Fuzz", kOwn, kType, 4000, std::nullopt});
    b.receiveDatagram(ByteView(data, size), QHostAddress("10.0.0.7"), 53318);
    b.ingestRegistrationLine(ByteView(data, size), "10.0.0.8");
    for (const DiscoveredPeer& peer : b.peers(kType)) {
        if (peer.fingerprint == kOwn || peer.port <= 0 || peer.port > 65535) __builtin_trap();
    }
    b.leave(kType);
    return 0;
}
