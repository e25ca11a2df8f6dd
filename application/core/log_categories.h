#pragma once

#include <QLoggingCategory>

namespace ostrel {

// Where the application's warnings come from, so that one area can be quietened or made
// verbose on its own (QT_LOGGING_RULES="ostrel.sync.warning=false"). A warning says what
// failed and never carries a secret or a vault's content.
Q_DECLARE_LOGGING_CATEGORY(lcAutofill)
Q_DECLARE_LOGGING_CATEGORY(lcDevices)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
Q_DECLARE_LOGGING_CATEGORY(lcPairing)
Q_DECLARE_LOGGING_CATEGORY(lcSharing)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcVault)

}  // namespace ostrel
