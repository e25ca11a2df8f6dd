/*
 * Defines the LAN logging category, with warnings as its default threshold.
 */
#include "link/lan/lan_log.h"

namespace ostrel::link {

Q_LOGGING_CATEGORY(lanLog, "ostrel.link.lan", QtWarningMsg)

}  // namespace ostrel::link
