/*
 * Defines the logging categories for the link's warnings, each switched by its own name.
 */
#include "link/link_log.h"

namespace ostrel::link {

Q_LOGGING_CATEGORY(lcBle, "ostrel.link.ble")
Q_LOGGING_CATEGORY(lcHotspot, "ostrel.link.hotspot")

}  // namespace ostrel::link
