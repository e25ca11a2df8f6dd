/*
 * Lets the user choose how long the vault stays open unused and whether leaving the app locks it.
 * A choice goes to the settings holder through store(), and refresh() copies the published values
 * back into the controls.
 */
#include "application/features/settings/view/locking_section.h"

#include <QComboBox>

#include <algorithm>

#include "application/features/settings/view/preference_row.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

LockingSection::LockingSection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kLocking, context, parent) {
    m_autoLockRow = new PreferenceRow(kAutoLock, QString());
    m_autoLock = new QComboBox;
    m_autoLock->setAccessibleName(kAutoLock);
    m_autoLock->setFrame(false);
    // Items are added in the order of kAutoLockTimeouts, so a combo index doubles as an index into
    // that array; the handler below and refresh() both rely on it.
    for (AutoLockTimeout timeout : kAutoLockTimeouts)
        m_autoLock->addItem(QString::fromUtf8(autoLockLabel(timeout).data(), autoLockLabel(timeout).size()),
                            static_cast<int>(timeout));
    m_autoLockRow->setTrailing(m_autoLock);
    // activated is emitted for a user's choice but not for setCurrentIndex(), so refresh() can
    // move the selection without storing it again.
    connect(m_autoLock, &QComboBox::activated, this, [this](int index) {
        store([](Settings& s, AutoLockTimeout t) { return s.setAutoLock(t); })(kAutoLockTimeouts[index]);
    });
    setRows({m_autoLockRow, switchRow(kLockOnLeaving, kLockOnLeavingNote,
                                      [](const AppSettings& s) { return s.lockOnBackground; },
                                      store([](Settings& s, bool on) { return s.setLockOnBackground(on); }))});
}

void LockingSection::refresh(const AppSettings& values) {
    PreferenceSection::refresh(values);
    const auto index = static_cast<int>(std::find(kAutoLockTimeouts.begin(), kAutoLockTimeouts.end(), values.autoLock) -
                                        kAutoLockTimeouts.begin());
    m_autoLock->setCurrentIndex(index);
    m_autoLockRow->setSubtitle(m_autoLock->itemText(index));
}

}  // namespace ostrel
