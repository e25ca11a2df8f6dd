/*
 * Defines each declared category once; its string is the name that logging rules match.
 */
#include "application/core/log_categories.h"

namespace ostrel {

// With no minimum severity given, debug messages stay enabled by default.
Q_LOGGING_CATEGORY(lcAutofill, "ostrel.autofill")
Q_LOGGING_CATEGORY(lcDevices, "ostrel.devices")
Q_LOGGING_CATEGORY(lcHistory, "ostrel.history")
Q_LOGGING_CATEGORY(lcMedia, "ostrel.media")
Q_LOGGING_CATEGORY(lcPairing, "ostrel.pairing")
Q_LOGGING_CATEGORY(lcSharing, "ostrel.sharing")
Q_LOGGING_CATEGORY(lcSync, "ostrel.sync")
Q_LOGGING_CATEGORY(lcVault, "ostrel.vault")

}  // namespace ostrel
