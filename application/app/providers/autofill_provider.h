#pragma once

#include "application/core/provider.h"

namespace ostrel {

class Autofill;

// The autofill holder, following the session for the life of the process: its server runs
// while the vault is unlocked. Made when the approval host first watches it.
extern const Provider<Autofill> autofillProvider;

}  // namespace ostrel
