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

// Erases this device's vault data, in this order: the vault database, the encrypted
// media files, the device secret, the biometric key and the device identity. Every step is tried whatever failed
// before it, and the result says whether all of them succeeded, so no caller claims an
// erased device that is not. Whatever was read from the database is read again afterwards.
QCoro::Task<bool> destroyVaultData(ProviderContainer& container);

}  // namespace ostrel
