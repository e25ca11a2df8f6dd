#pragma once

#include <QToolButton>

#include <memory>

namespace ostrel {

class Lock;
class Session;

// Locks the vault at once: a tap, the session's keys destroyed, then the lock state
// "Locked" without a biometric offer. The icon takes the accent colour once pressed.
class LockButton : public QToolButton {
    Q_OBJECT

public:
    static inline const QString kTooltip = QStringLiteral("Lock");

    LockButton(std::shared_ptr<Session> session, std::shared_ptr<Lock> lock, QWidget* parent = nullptr);

    bool isLocking() const { return m_locking; }

private:
    void press();
    void refreshIcon();

    std::shared_ptr<Session> m_session;
    std::shared_ptr<Lock> m_lock;
    bool m_locking = false;
};

}  // namespace ostrel
