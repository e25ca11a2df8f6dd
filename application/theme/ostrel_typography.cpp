/*
 * Defines the type scale and turns its steps into fonts and tone marks on widgets. A TextStyle
 * holds plain values and a Tone: font() picks the face when it is called, from the application
 * font at that moment, and setTone() leaves the colour to the stylesheet. A theme switch therefore
 * recolours text without a new call here.
 */
#include "application/theme/ostrel_typography.h"

#include <QGuiApplication>
#include <QStringList>
#include <QStyle>
#include <QWidget>

namespace ostrel {

namespace {

QFont styledFont(QFont font, double size, int weight, double letterSpacing) {
    // Qt rejects pixel sizes of 0 or less, hence the floor of 1.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

}  // namespace

QFont TextStyle::font() const {
    QFont base = QGuiApplication::font();
    if (monospace) {
        // Families are tried in this order; the style hint guides Qt's choice if none is
        // installed.
        base.setFamilies({QStringLiteral("SF Mono"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                          QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        base.setStyleHint(QFont::Monospace);
    }
    return styledFont(base, size, weight, letterSpacing);
}

TextStyle TextStyle::withTone(Tone t) const {
    TextStyle copy = *this;
    copy.tone = t;
    return copy;
}

TextStyle TextStyle::withWeight(int w) const {
    TextStyle copy = *this;
    copy.weight = w;
    return copy;
}

OstrelTypography OstrelTypography::build() {
    constexpr Tone text = Tone::Text;
    constexpr Tone muted = Tone::Muted;
    return {
        {34, 500, -0.9, 1.12, text},  {26, 500, -0.6, 1.18, text},  {21, 600, -0.35, 1.24, text},
        {18, 600, -0.2, 1.3, text},   {16, 600, -0.1, 1.35, text},  {14, 500, -0.1, 1.4, text},
        {16, 400, 0, 1.5, text},      {14, 400, 0, 1.5, text},      {13, 400, 0, 1.45, muted},
        {14, 600, 0.2, 0, text},      {12, 600, 0.4, 0, muted},     {11, 600, 0.6, 0, muted},
    };
}

TextStyle OstrelTypography::mono(Tone tone, double size, int weight) {
    return {size, weight, 0.2, 1.45, tone, true};
}

void OstrelTypography::apply(QWidget* widget, const TextStyle& style) {
    widget->setFont(style.font());
    setTone(widget, style.tone);
}

void setTone(QWidget* widget, Tone tone) {
    static const char* const names[] = {"text",   "muted",   "accent",       "accentText",
                                        "danger", "onAccent", "onAccentSoft", "success"};
    // The table follows the order of Tone, and the sheet's ostrelTone selectors use the same
    // strings, so a new tone needs an entry in both.
    const QString name = QString::fromLatin1(names[static_cast<int>(tone)]);
    if (widget->property("ostrelTone").toString() == name) return;
    widget->setProperty("ostrelTone", name);
    // A widget already styled picks the role up at once.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

}  // namespace ostrel
