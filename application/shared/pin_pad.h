#pragma once

#include <QAbstractButton>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

class QLabel;

namespace ostrel {

// One round key of the PIN pad: a digit, or an icon with an accessible label.
class PinKey : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kSize = 72;

    // A digit key shows `text`; an icon key shows `icon` and is named `text` for
    // accessibility. The primary key is filled with the accent.
    PinKey(const QString& text, char32_t icon, bool primary, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kSize, kSize}; }
    bool isPrimary() const { return m_primary; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    char32_t m_icon;
    bool m_keyboardFocus = false;  // the ring shows only for focus reached by keyboard
    bool m_primary;
    QVariantAnimation m_enabledAnimation;  // 0 disabled .. 1 enabled, over 200 ms
};

// The row of progress dots above the keys: max(entered, 4) dots, the entered ones filled.
class PinDots : public QWidget {
    Q_OBJECT

public:
    explicit PinDots(QWidget* parent = nullptr);

    void setCount(int entered);
    // What a screen reader is told of `entered` digits ("3 digits entered").
    static QString countText(int entered);
    int count() const { return m_entered; }
    int shown() const { return std::max(m_entered, 4); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_entered = 0;
    int m_previous = 0;
    QVariantAnimation m_animation;  // 90 ms from the previous count to the new one
};

// An on-screen numeric keypad with progress dots. It hands the digits to `submitted` on
// confirm and keeps them until its owner calls `clear`. Disabled (QWidget::setEnabled),
// every key is. While it (or one of its keys) has the focus, the keyboard works it too:
// digits, Backspace and Enter act as the keys of the same name.
class PinPad : public QWidget {
    Q_OBJECT

public:
    static inline const QString kDelete = QStringLiteral("Delete");
    static inline const QString kConfirm = QStringLiteral("Confirm");

    explicit PinPad(int minLength = 4, int maxLength = 12, QWidget* parent = nullptr);
    ~PinPad() override;

    int enteredLength() const { return static_cast<int>(m_digits.size()); }
    // Empties the entry (after a first entry to confirm, or a mismatch).
    void clear();

    PinKey* key(const QString& name) const;
    PinDots* dots() const { return m_dots; }

signals:
    void submitted(const QString& digits);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void append(QChar digit);
    void backspace();
    void submit();
    void refresh();
    void wipe();

    int m_minLength;
    int m_maxLength;
    QString m_digits;
    PinDots* m_dots = nullptr;
    QLabel* m_hint = nullptr;
    std::vector<PinKey*> m_keys;
    PinKey* m_delete = nullptr;
    PinKey* m_confirm = nullptr;
};

}  // namespace ostrel
