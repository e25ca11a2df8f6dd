#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

namespace ostrel {

// A full-width card that acts as one button: a click anywhere on it, Space or Enter
// while it has the focus. Tab reaches it; the focus ring shows once the keyboard is in
// use (focus by Tab, or a key pressed). Subclasses paint their content over `paintCard`.
class CardButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double kRadius = 14;

    explicit CardButton(const QString& title, QWidget* parent = nullptr);

protected:
    // The rounded card with its outline, and the focus ring when it shows.
    void paintCard(QPainter& painter, const QColor& fill, const QColor& edge, double edgeWidth) const;

    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool m_showFocus = false;
};

}  // namespace ostrel
