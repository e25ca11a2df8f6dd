#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace ostrel {

// What the unlock screen shows while a vault opens: the opening indicator, and after
// 12 s a note and a way back to the input.
class OpeningCurtain : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSlowAfterMs = 12000;
    static inline const QString kMessage = QStringLiteral("Entering the chamber of secrets");
    static inline const QString kSlow = QStringLiteral("This is taking longer than usual.");
    static inline const QString kBack = QStringLiteral("Back to unlock");

    explicit OpeningCurtain(std::function<void()> onBack, QWidget* parent = nullptr);

    bool isSlow() const { return m_slow; }

private:
    void becomeSlow();

    std::function<void()> m_onBack;
    QTimer m_timer;
    bool m_slow = false;
    QLabel* m_slowNote = nullptr;
    QPushButton* m_back = nullptr;
};

}  // namespace ostrel
