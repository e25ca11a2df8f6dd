#pragma once

#include <QPointF>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <vector>

namespace ostrel {

// A 3 by 3 grid of dots joined by dragging. Dots are numbered 0 to 8 row by row from the
// top left; the finished pattern is the digits of the selected dots in drawing order
// ("03678"), at least `minPoints` of them. A line that jumps over a dot in a straight
// row, column or diagonal takes that dot in too. After a completed pattern the drawing
// holds for `holdMs`, fades out and clears; a shorter one clears at once.
//
// From the keyboard: the arrow keys move a cursor over the dots, Space takes the dot
// under it (the digits 1 to 9 take a dot directly, 1 at the top left), Enter finishes the
// pattern as releasing a drag does, and Escape or Backspace starts again.
class PatternLock : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFadeMs = 450;
    static constexpr double kHitRadius = 0.38;   // of the dot spacing: 26.6 at 280
    static constexpr double kHaloRadius = 0.22;  // of the dot spacing: 15.4 at 280
    static constexpr double kDotRadius = 9;

    explicit PatternLock(int minPoints = 4, int size = 280, int holdMs = 500, QWidget* parent = nullptr);
    ~PatternLock() override;

    // The dot spacing: a quarter of the side (70 at 280); dot i's centre is at
    // ((column + 1) × spacing, (row + 1) × spacing).
    double spacing() const { return m_size / 4.0; }
    QPointF centre(int dot) const;
    // The first dot, in index order, whose centre is closer than the hit radius.
    std::optional<int> dotAt(QPointF position) const;
    // The dot a line from a to b passes over, if it is two steps long in a straight or
    // diagonal line; a knight's move passes over nothing.
    static std::optional<int> dotBetween(int a, int b);

    const std::vector<int>& selected() const { return m_selected; }
    bool isFading() const { return m_fading; }
    // The dot the keyboard cursor is on.
    int cursor() const { return m_cursor; }
    double drawingOpacity() const;

    QSize sizeHint() const override { return {m_size, m_size}; }

signals:
    void completed(const QString& pattern);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void select(int dot);
    // Takes a dot from the keyboard, starting a new pattern if none is being drawn.
    void pick(int dot);
    void finish();
    void clear();
    void fadeTo(double opacity);

    int m_minPoints;
    int m_size;
    int m_holdMs;
    std::vector<int> m_selected;
    std::optional<QPointF> m_drag;
    bool m_dragging = false;
    bool m_keyDrawing = false;
    int m_cursor = 0;
    bool m_showCursor = false;  // once the keyboard is in use
    bool m_fading = false;
    QTimer m_pending;
    QVariantAnimation m_opacity;
};

}  // namespace ostrel
