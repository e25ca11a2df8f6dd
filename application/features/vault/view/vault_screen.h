#pragma once

#include <QWidget>

namespace ostrel {

class LockButton;
class LockCountdown;
class OstrelBackdrop;
class ProviderContainer;

// The vault screen as it stands until the vault browser exists: the backdrop, an app bar
// with the title "Secrets" and the lock button, a note in place of the tree, and the
// lock countdown in the lower left corner.
class VaultScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Secrets");

    explicit VaultScreen(ProviderContainer& container, QWidget* parent = nullptr);

    LockButton* lockButton() const { return m_lockButton; }
    LockCountdown* countdown() const { return m_countdown; }
    OstrelBackdrop* backdrop() const { return m_backdrop; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCountdown();

    OstrelBackdrop* m_backdrop = nullptr;
    LockButton* m_lockButton = nullptr;
    LockCountdown* m_countdown = nullptr;
};

}  // namespace ostrel
