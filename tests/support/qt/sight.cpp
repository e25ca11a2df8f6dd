/*
 * Judges a drawn widget by its pixels. Each child that shows text has its visible rectangle mapped
 * to device pixels in a grab of the root; there the commonest colour counts as the background and
 * the pixel with the highest contrast to it as the ink. The final check compares these figures,
 * and the lightness spread along the side edges, with the given limits through gtest expectations,
 * then saves the picture.
 */
#include "tests/support/qt/sight.h"

#include "tests/support/qt/screenshot.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ostrel::test {

namespace {

// Undoes the sRGB curve for one channel of 0 to 255, giving 0 to 1. Values up to 10 (10 / 255 =
// 0.0392) take the straight part near black.
double linear(double channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
}

QImage grabbed(QWidget& widget) {
    QCoreApplication::processEvents();
    // The 32-bit format lets contrastIn read each scan line as an array of QRgb.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour most of the area has (to 4 bits a channel), then the pixel that stands out
// most from it: for a text, the background and the glyphs' ink.
double contrastIn(const QImage& image, const QRect& area) {
    std::unordered_map<int, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = line[x];
            // The top 4 bits of each channel form a 12-bit key, so near shades of a gradient count
            // together: (255, 128, 16) gives 0xF81.
            ++counts[((qRed(p) >> 4) << 8) | ((qGreen(p) >> 4) << 4) | (qBlue(p) >> 4)];
        }
    }
    if (counts.empty()) return 1;
    const int commonest =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // The background is the mean of the true colours in the winning group, not the coarse key.
    // That group came from these same pixels, so n is at least 1.
    long sum[3] = {0, 0, 0};
    long n = 0;
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = line[x];
            if ((((qRed(p) >> 4) << 8) | ((qGreen(p) >> 4) << 4) | (qBlue(p) >> 4)) != commonest) continue;
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
            ++n;
        }
    }
    const QColor behind(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrastRatio(QColor(line[x]), behind));
    }
    return best;
}

// What the widget says and where its text lies, in its own coordinates; nothing for
// widgets that show no text.
std::optional<std::pair<QString, QRect>> textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty()) return std::nullopt;
        return std::pair{label->text(), label->contentsRect()};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) return std::nullopt;
        // The inset leaves out the button's edge, where a border could stand out more than the
        // text.
        return std::pair{button->text(), button->rect().adjusted(3, 3, -3, -3)};
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // An empty field centred horizontally draws no hint while it has the focus (it would
        // sit under the cursor): there is no text to read, only the cursor, which blinks.
        if (edit->text().isEmpty() && edit->hasFocus() && (edit->alignment() & Qt::AlignHCenter)) {
            return std::nullopt;
        }
        const QString shown = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (shown.isEmpty()) return std::nullopt;
        return std::pair{shown, edit->rect().adjusted(4, 4, -4, -4)};
    }
    return std::nullopt;
}

}  // namespace

// The order of the colours does not matter. White on black gives 1.05 / 0.05 = 21, equal colours
// give 1, and the added 0.05 keeps black from dividing by zero.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<TextSeen> textsSeen(QWidget& root) {
    const QImage image = grabbed(root);
    const double ratio = image.devicePixelRatio();
    std::vector<TextSeen> seen;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // A child that is a window of its own is not drawn in the root's grab, so it is skipped.
        if (!widget->isVisibleTo(&root) || widget->window() != root.window()) continue;
        const auto text = textOf(widget);
        if (!text) continue;
        // Text that is scrolled away or clipped counts only by its visible part. The root must be
        // shown, because the visible region of a hidden widget is empty.
        const QRect shown = widget->visibleRegion().boundingRect() & text->second;
        if (shown.width() < 2 || shown.height() < 2) continue;
        const QRect inRoot(widget->mapTo(&root, shown.topLeft()), shown.size());
        // Widget coordinates are logical, while the grab is in device pixels: at a ratio of 2, a
        // 40 by 12 rectangle at (10, 5) becomes 80 by 24 at (20, 10).
        const QRect pixels =
            QRect(QPoint(qRound(inRoot.left() * ratio), qRound(inRoot.top() * ratio)), inRoot.size() * ratio) &
            image.rect();
        if (pixels.isEmpty()) continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className()) +
                             (widget->objectName().isEmpty() ? QString() : QStringLiteral("#") + widget->objectName());
        seen.push_back({text->first, name, contrastIn(image, pixels), widget->isEnabled()});
    }
    return seen;
}

int backgroundSpread(const QImage& image) {
    std::vector<int> lightness;
    // Samples two columns, each 2 pixels in from its side, on every second row; fewer than 10
    // samples give 0.
    for (const int x : {2, image.width() - 3}) {
        if (x < 0 || x >= image.width()) continue;
        for (int y = 0; y < image.height(); y += 2) lightness.push_back(image.pixelColor(x, y).lightness());
    }
    if (lightness.size() < 10) return 0;
    // The percentiles below need sorted values. With 200 samples they are indexes 180 and 20, so
    // up to 19 stray light values or 20 stray dark ones have no effect.
    std::sort(lightness.begin(), lightness.end());
    // Percentiles, so that a hairline or a small control at the edge does not count.
    return lightness[lightness.size() * 9 / 10] - lightness[lightness.size() / 10];
}

double meanLightness(const QImage& image) {
    double sum = 0;
    long n = 0;
    // Every third pixel each way is enough for a mean; an empty image gives 0.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            sum += image.pixelColor(x, y).lightnessF();
            ++n;
        }
    }
    return n ? sum / n : 0;
}

QString lookAt(QWidget& widget, const QString& name, const LookFor& expect) {
    if (expect.backdrop) {
        const int spread = backgroundSpread(grabbed(widget));
        EXPECT_GE(spread, expect.minSpread) << name.toStdString() << ": the backdrop does not show (a flat page)";
    }
    // These expectations do not stop the function, so every unreadable text is reported and the
    // screenshot is still taken after a failure.
    for (const TextSeen& text : textsSeen(widget)) {
        const double floor = text.enabled ? expect.floor : expect.disabledFloor;
        EXPECT_GE(text.contrast, floor) << name.toStdString() << ": \"" << text.text.toStdString() << "\" in "
                                        << text.widget.toStdString() << " is hard to read";
    }
    return saveScreenshot(widget, name);
}

}  // namespace ostrel::test
