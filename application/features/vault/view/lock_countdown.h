#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace ostrel {

class Clock;
class LockDeadline;

// How long the idle auto-lock still waits, as a small pill: nothing while no deadline is
// armed or once it has passed. Counts down once a second while shown.
class LockCountdown : public QWidget {
    Q_OBJECT

public:
    LockCountdown(std::shared_ptr<LockDeadline> deadline, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);

    // The remaining time as shown ("4:59", "62:05"), or nothing when the pill is hidden.
    std::optional<QString> text() const;
    // Whole seconds, limited to 359,999, as minutes (unpadded), a colon and two digits.
    static QString format(std::int64_t remainingMs);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    std::shared_ptr<LockDeadline> m_deadline;
    std::shared_ptr<Clock> m_clock;
    QTimer m_tick;
    std::optional<QString> m_text;
};

}  // namespace ostrel
