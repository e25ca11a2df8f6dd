#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace ostrel {

class Clock;
class Lock;
class LockButton;
class Session;
class SyncButton;
class SyncIndicator;

// The vault screen's app bar: the title, the sync state, search, the selection toggle,
// lock, and "More" with the sort dialog and the later screens. It says what was asked of
// it; the screen decides what that does.
class VaultAppBar : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::shared_ptr<Session> session;
        std::shared_ptr<Lock> lock;
        std::shared_ptr<SyncIndicator> sync;
        std::shared_ptr<Clock> clock;
        // Shows a line in the screen's snack bar.
        std::function<void(const QString&)> snack;
    };

    explicit VaultAppBar(Inputs inputs, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    LockButton* lockButton() const { return m_lockButton; }
    QToolButton* selectionToggle() const { return m_selectToggle; }
    QToolButton* searchButton() const { return m_searchButton; }
    SyncButton* syncButton() const { return m_syncButton; }
    QToolButton* moreButton() const { return m_more; }

    // The selection toggle, shown or not, in its selecting look or not.
    void showSelecting(bool shown, bool selecting);
    // While the search sheet is open the search button shows the accent colour.
    bool searchOpen() const { return m_searchOpen; }
    void setSearchOpen(bool open);

signals:
    void searchRequested();
    void selectionToggled();
    void sortRequested();
    // One of the menu's later screens, by its label.
    void menuEntryChosen(const QString& label);
    // A long press on the title.
    void titleHeld();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LockButton* m_lockButton = nullptr;
    QToolButton* m_selectToggle = nullptr;
    QToolButton* m_searchButton = nullptr;
    SyncButton* m_syncButton = nullptr;
    QToolButton* m_more = nullptr;
    QLabel* m_title = nullptr;
    QTimer m_titleHold;
    bool m_searchOpen = false;
};

}  // namespace ostrel
