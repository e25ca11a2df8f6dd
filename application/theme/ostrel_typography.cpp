#include "application/theme/ostrel_typography.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStringList>
#include <QWidget>

namespace ostrel {

namespace {

QFont styledFont(QFont font, double size, int weight, double letterSpacing) {
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

}  // namespace

QFont TextStyle::font() const {
    QFont base = QGuiApplication::font();
    if (monospace) {
        base.setFamilies({QStringLiteral("SF Mono"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                          QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        base.setStyleHint(QFont::Monospace);
    }
    return styledFont(base, size, weight, letterSpacing);
}

TextStyle TextStyle::withColor(const QColor& c) const {
    TextStyle copy = *this;
    copy.color = c;
    return copy;
}

TextStyle TextStyle::withWeight(int w) const {
    TextStyle copy = *this;
    copy.weight = w;
    return copy;
}

OstrelTypography OstrelTypography::build(const QColor& text, const QColor& muted) {
    return {
        {34, 500, -0.9, 1.12, text},  {26, 500, -0.6, 1.18, text},  {21, 600, -0.35, 1.24, text},
        {18, 600, -0.2, 1.3, text},   {16, 600, -0.1, 1.35, text},  {14, 500, -0.1, 1.4, text},
        {16, 400, 0, 1.5, text},      {14, 400, 0, 1.5, text},      {13, 400, 0, 1.45, muted},
        {14, 600, 0.2, 0, text},      {12, 600, 0.4, 0, muted},     {11, 600, 0.6, 0, muted},
    };
}

TextStyle OstrelTypography::mono(const QColor& color, double size, int weight) {
    return {size, weight, 0.2, 1.45, color, true};
}

void OstrelTypography::apply(QWidget* widget, const TextStyle& style) {
    widget->setFont(style.font());
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, style.color);
    palette.setColor(QPalette::Text, style.color);
    widget->setPalette(palette);
}

}  // namespace ostrel
