#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

class QWidget;

namespace ostrel::test {

// What a person would see of a widget as it is drawn, read from the pixels of one grab:
// whether each visible text stands out from what lies behind it, and whether the page
// behind the content is a backdrop rather than one flat fill.

// The WCAG contrast ratio of two colours (alpha ignored), 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

struct TextSeen {
    QString text;        // what the widget says (label, button, field text or hint)
    QString widget;      // its class and object name, for the failure message
    double contrast = 1;  // of its most contrasting pixel against the commonest colour behind it
    bool enabled = true;
};

// Every visible text under `root` (labels, buttons, line edits with their text or hint).
std::vector<TextSeen> textsSeen(QWidget& root);

// How far apart (0 to 255 in lightness) the darkest and the lightest pixel are down both
// side edges of `root`: 0 for a flat fill, more where a backdrop's glows show.
int backgroundSpread(const QImage& image);

// The mean lightness (0 to 1) of a picture.
double meanLightness(const QImage& image);

// The floors are for contrast as read from drawn pixels: the antialiased ink of a 14 px
// text seldom reaches its full colour, so it reads a little below the ratio of the two
// colours themselves.
struct LookFor {
    bool backdrop = true;        // the page behind the content is a backdrop, not a flat fill
    double floor = 3;            // the least contrast of an enabled text
    double disabledFloor = 2;    // of a disabled one, which asks to be less prominent
    int minSpread = 6;           // the least backdrop spread, in lightness steps
};

// Checks what a person would see (every visible text readable; a backdrop where one is
// expected), reporting each failure through the running test with what failed, and
// saves a PNG of the widget as `name`.png when OSTREL_SCREENSHOTS names a folder.
// Returns the file written, or an empty text.
QString lookAt(QWidget& widget, const QString& name, const LookFor& expect = {});

}  // namespace ostrel::test
