#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <functional>

class QWidget;

namespace ostrel {

class ProviderContainer;

// What the preferences reach of the account membership that vault sync keeps.

// Whether a removal password is stored.
QCoro::Task<bool> removalPasswordSet(ProviderContainer& container);
// Opens the sheet that sets or changes the removal password over `anchor`; `done` runs
// once it closed (so the preferences read the state again).
void openRemovalPasswordSheet(ProviderContainer& container, QWidget* anchor, std::function<void()> done);
// Refreshes this device's entry (its name) in the account's device directory.
QCoro::Task<> reconcileDeviceDirectory(ProviderContainer& container);

}  // namespace ostrel
