#pragma once

#include "application/core/provider.h"
#include "link/rendezvous/rendezvous.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class HotspotSession;
class Pairing;

// The pairing controller. Dropped when nothing watches it and no run holds it; a run
// keeps it alive from its start to its end.
extern const Provider<Pairing> pairingProvider;
// Whether a pairing hotspot is in use; kept.
extern const Provider<HotspotSession> hotspotSessionProvider;

// Lists this device's addresses through which another device on the same network could
// reach it (neither loopback nor link-local). Pairing asks it whether a radio must be
// switched on first and which hosts to offer a joining device.
using LocalAddressLister = std::function<std::vector<std::string>()>;
// The platform's interfaces; kept. What the pairing screens decide follows from it, so a
// test that must not depend on the machine's network puts its own list in.
extern const Provider<LocalAddressLister> localAddressesProvider;
// Makes the rendezvous through which pairing finds devices on the local network and is
// found: the beacon that keeps this device findable and the joining side's dialling;
// kept. The platform's by default, which advertises, multicasts and sweeps on every
// interface; a test hands out one that stays on loopback.
extern const Provider<link::RendezvousFactory> pairingRendezvousFactoryProvider;

}  // namespace ostrel
