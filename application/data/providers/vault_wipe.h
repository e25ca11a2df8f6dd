#pragma once

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

class ProviderContainer;

// After the vault database was wiped (start over, removal of this device, factory reset,
// full duress): every holder that read the old vault's rows reads the emptied tables
// again. Above all the settings holder, which would otherwise keep the old vault's PIN,
// pattern and biometric flags and write them into the next vault (after a duress code
// the unlock screen would then offer a PIN pad the fresh vault does not have). The old
// holder refuses every later change.
void reloadAfterWipe(ProviderContainer& container);

// Erases this device's vault data, in this order: the vault database, the device
// secret, the biometric key and the device identity. The first failing step ends it and
// its error is swallowed. Whatever was read from the database is read again afterwards.
QCoro::Task<> destroyVaultData(ProviderContainer& container);

}  // namespace ostrel
