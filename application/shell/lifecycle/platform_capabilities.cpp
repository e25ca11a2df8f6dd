/*
 * Picks the fixed capability set at compile time.
 */
#include "application/shell/lifecycle/platform_capabilities.h"

namespace ostrel {

PlatformCapabilities PlatformCapabilities::current() {
#ifdef _WIN32
    // The values are positional: the second is `deviceKeyInHardware`, true only here.
    return {true, true, false, false, false, false, QStringLiteral("Windows")};
#else
    return {true, false, false, false, false, false, QStringLiteral("Linux")};
#endif
}

}  // namespace ostrel
