#pragma once

#include "engine/ostrel_engine.h"

namespace ostrel::host {

// Registers the native halves of the platform plugins with the engine, one after another
// in a fixed order: Bluetooth LE, DNS-SD, network connectivity, file dialogs, local
// authentication, PDF rendering, audio recording, the share sheet, URL launching.
void RegisterPlugins(OstrelEngineRef engine);

}  // namespace ostrel::host
