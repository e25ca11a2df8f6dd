#pragma once

#include "application/core/provider.h"

namespace ostrel {

class HotspotSession;
class Pairing;

// The pairing controller. Dropped when nothing watches it and no run holds it; a run
// keeps it alive from its start to its end.
extern const Provider<Pairing> pairingProvider;
// Whether a pairing hotspot is in use; kept.
extern const Provider<HotspotSession> hotspotSessionProvider;

}  // namespace ostrel
