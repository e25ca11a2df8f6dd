#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace ostrel {

// The logo: a tree whose crown carries a keyhole, drawn in a 100 by 100 design box.
// `progress` runs from 0 (nothing) to 1 (the finished mark): the trunk grows, the crown's
// circles swell in one after another, and the keyhole opens last.
struct OstrelMarkPainter {
    // The crown (circles united, cut flat at y = 60, keyhole taken out) in design units.
    static QPainterPath crown(double progress);
    // The keyhole of size k in design units (empty when too small to see).
    static QPainterPath keyhole(double k);
    // Draws the mark centred in `rect`, as large as fits.
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color, double progress);
    // The finished mark as a pixmap of `size` logical pixels, cached per size, ratio and colour.
    static QPixmap finished(int size, qreal devicePixelRatio, const QColor& color);
};

// A fixed-size view of the mark in the theme's accent.
class OstrelMark : public QWidget {
    Q_OBJECT

public:
    explicit OstrelMark(int size, double progress = 1.0, QWidget* parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress;
};

// The mark over the word "Ostrel", for the splash. The word rises into place and fades
// in over the last 18 % of the progress.
class OstrelLockup : public QWidget {
    Q_OBJECT

public:
    static inline const QString kWord = QStringLiteral("Ostrel");

    explicit OstrelLockup(int size = 128, double progress = 1.0, QWidget* parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont wordFont() const;

    int m_size;
    double m_progress;
};

}  // namespace ostrel
