#pragma once

#include "application/theme/ostrel_theme.h"

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

namespace ostrel {

// Puts a theme in force over a cross-fade of one window: a picture of the window as it
// looked lies over it and fades out over the duration while the new look shows through.
// The theme's palette and stylesheet are applied once, at the start, whatever the number
// of widgets; each frame after that only blends two pictures. The overlay lets every
// click through and goes (deleting itself) when the fade ends or the window is resized.
class ThemeCrossfade : public QWidget {
    Q_OBJECT

public:
    // Applies `theme` and starts the fade over `window`.
    static ThemeCrossfade* start(QWidget* window, const OstrelTheme& theme, int durationMs);

    // Ends the fade at once, showing the new look.
    void finish();
    int framesPainted() const { return m_framesPainted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeCrossfade(QWidget* window, QPixmap before, QPixmap after, int durationMs);

    QPixmap m_before;
    QPixmap m_after;
    QVariantAnimation m_fade;
    int m_framesPainted = 0;
};

}  // namespace ostrel
