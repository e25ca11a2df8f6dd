#pragma once

#include <QToolButton>

namespace ostrel {

class ProviderContainer;

// Locks the vault at once: a tap, the session's keys destroyed, then the lock state
// "Locked" without a biometric offer. The icon takes the accent colour once pressed.
class LockButton : public QToolButton {
    Q_OBJECT

public:
    static inline const QString kTooltip = QStringLiteral("Lock");

    explicit LockButton(ProviderContainer& container, QWidget* parent = nullptr);

    bool isLocking() const { return m_locking; }

private:
    void press();
    void refreshIcon();

    ProviderContainer& m_container;
    bool m_locking = false;
};

}  // namespace ostrel
