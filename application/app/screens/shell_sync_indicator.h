#pragma once

#include <memory>

namespace ostrel {

class ProviderContainer;
class SyncIndicator;

// The vault screen's view of background sync: the engine's status as the status holder
// last received it, whether any device is paired, and a forced sync.
std::shared_ptr<SyncIndicator> makeShellSyncIndicator(ProviderContainer& container);

}  // namespace ostrel
