#pragma once

#include <QWidget>

#include <memory>

namespace ostrel {

class Clock;
class Lock;
class LockButton;
class LockCountdown;
class LockDeadline;
class OstrelBackdrop;
class PageNavigator;
class Session;

// The vault screen as it stands until the vault browser exists: the backdrop, an app bar
// with the title "Secrets" and the lock button, a note in place of the tree, and the
// lock countdown in the lower left corner. Its pages live in a navigator whose root is
// that page; locking deletes the screen and with it every page pushed over the root.
class VaultScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Secrets");

    // The holders it shows and drives.
    struct Inputs {
        std::shared_ptr<Session> session;
        std::shared_ptr<Lock> lock;
        std::shared_ptr<LockDeadline> deadline;
        std::shared_ptr<Clock> clock;
    };

    explicit VaultScreen(Inputs inputs, QWidget* parent = nullptr);

    LockButton* lockButton() const { return m_lockButton; }
    LockCountdown* countdown() const { return m_countdown; }
    OstrelBackdrop* backdrop() const { return m_backdrop; }
    PageNavigator* navigator() const { return m_navigator; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCountdown();

    OstrelBackdrop* m_backdrop = nullptr;
    PageNavigator* m_navigator = nullptr;
    LockButton* m_lockButton = nullptr;
    LockCountdown* m_countdown = nullptr;
};

}  // namespace ostrel
