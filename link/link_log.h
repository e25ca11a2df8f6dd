#pragma once

#include <QLoggingCategory>

namespace ostrel::link {

// Where the link's warnings come from (QT_LOGGING_RULES="ostrel.link.ble.warning=false"
// quietens one). A warning says what failed and never carries a key or a message's bytes.
Q_DECLARE_LOGGING_CATEGORY(lcBle)
Q_DECLARE_LOGGING_CATEGORY(lcHotspot)

}  // namespace ostrel::link
