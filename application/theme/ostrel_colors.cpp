/*
 * Holds the two default palettes and the colour arithmetic the rest of the theme is built on.
 * copyWith and lerp return new palettes and leave the one they are called on unchanged. The glass
 * tints are worked out on each call from the background, through isDark and relativeLuminance, so
 * they follow a blended palette without fields of their own.
 */
#include "application/theme/ostrel_colors.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QColor argb(QRgb value) { return QColor::fromRgba(value); }

double linear(int channel) {
    const double c = channel / 255.0;
    // Undoes the sRGB gamma: channels up to 10 take the straight segment (10 / 255 = 0.0392),
    // those from 11 on the power curve.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The cast drops the fraction, so 10 to 20 at 0.55 gives 15, not 16. The clamp keeps a t outside
// 0..1 from leaving the channel's range.
int lerpChannel(int a, int b, double t) { return std::clamp(static_cast<int>(a + (b - a) * t), 0, 255); }

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

}  // namespace

// The values go in by position, in the order the fields are declared. All are QColor, so a field
// moved in the header without the same change here, in dark() and in lerp() still compiles, with
// colours in the wrong roles.
OstrelColors OstrelColors::light() {
    return {argb(0xFFFFFFFF), argb(0xFFFAF8F6), argb(0xFFF2EFEC), argb(0xFFE8620A), argb(0xFFFF7A1A),
            argb(0xFF1A0C02), argb(0xFFFFE8D6), argb(0xFF7A3405), argb(0xFFC2410C), argb(0xFF141416),
            argb(0xFF6B6B73), argb(0xFFE2DED9), argb(0xFFC9C3BC), argb(0xFFC2410C), argb(0xFFD92D20),
            argb(0xFFFFFFFF), argb(0xFF067A52), argb(0xE6FFFFFF), argb(0xFFE8620A)};
}

OstrelColors OstrelColors::dark() {
    return {argb(0xFF0B0B0D), argb(0xFF151517), argb(0xFF060607), argb(0xFFFF7A1A), argb(0xFFE0670F),
            argb(0xFF140A02), argb(0xFF3A1B06), argb(0xFFFFD5B0), argb(0xFFFF7A1A), argb(0xFFF2F2F3),
            argb(0xFF8A8A92), argb(0xFF2E2E34), argb(0xFF45454D), argb(0xFFFF7A1A), argb(0xFFFF5A5A),
            argb(0xFF1A0303), argb(0xFF3DDC91), argb(0xE60B0B0D), argb(0xFFFF7A1A)};
}

QColor OstrelColors::of(Tone tone) const {
    // There is no default case, so that a compiler's switch warning can name a tone added to the
    // enum but not handled here.
    switch (tone) {
    case Tone::Text: return text;
    case Tone::Muted: return textMuted;
    case Tone::Accent: return accent;
    case Tone::AccentText: return accentText;
    case Tone::Danger: return danger;
    case Tone::OnAccent: return onAccent;
    case Tone::OnAccentSoft: return onAccentSoft;
    case Tone::Success: return success;
    }
    // Reached only by a value outside the enum.
    return text;
}

// An unset optional keeps this palette's colour, so a caller names just what it changes.
OstrelColors OstrelColors::copyWith(const AccentColors& changes) const {
    OstrelColors result = *this;
    result.accent = changes.accent.value_or(accent);
    result.accentPressed = changes.accentPressed.value_or(accentPressed);
    result.onAccent = changes.onAccent.value_or(onAccent);
    result.accentSoft = changes.accentSoft.value_or(accentSoft);
    result.onAccentSoft = changes.onAccentSoft.value_or(onAccentSoft);
    result.accentText = changes.accentText.value_or(accentText);
    result.focus = changes.focus.value_or(focus);
    result.accentRaw = changes.accentRaw.value_or(accentRaw);
    return result;
}

OstrelColors OstrelColors::lerp(const OstrelColors& o, double t) const {
    return {lerpColor(background, o.background, t),
            lerpColor(surface, o.surface, t),
            lerpColor(surfaceSunken, o.surfaceSunken, t),
            lerpColor(accent, o.accent, t),
            lerpColor(accentPressed, o.accentPressed, t),
            lerpColor(onAccent, o.onAccent, t),
            lerpColor(accentSoft, o.accentSoft, t),
            lerpColor(onAccentSoft, o.onAccentSoft, t),
            lerpColor(accentText, o.accentText, t),
            lerpColor(text, o.text, t),
            lerpColor(textMuted, o.textMuted, t),
            lerpColor(border, o.border, t),
            lerpColor(borderStrong, o.borderStrong, t),
            lerpColor(focus, o.focus, t),
            lerpColor(danger, o.danger, t),
            lerpColor(onDanger, o.onDanger, t),
            lerpColor(success, o.success, t),
            lerpColor(backgroundTranslucent, o.backgroundTranslucent, t),
            lerpColor(accentRaw, o.accentRaw, t)};
}

// The default backgrounds lie far from the limit: white has luminance 1, the dark page about
// 0.003.
bool OstrelColors::isDark() const { return relativeLuminance(background) < 0.4; }

QColor OstrelColors::glassFill() const { return isDark() ? argb(0x33000000) : argb(0x80FFFFFF); }

QColor OstrelColors::glassFillStrong() const {
    return isDark() ? argb(0x59000000) : withOpacity(Qt::white, 0.7);
}

QColor OstrelColors::glassEdge() const { return isDark() ? argb(0x14FFFFFF) : argb(0x12000000); }

QColor OstrelColors::glassSheet() const { return withOpacity(background, isDark() ? 0.72 : 0.82); }

double relativeLuminance(const QColor& color) {
    return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
}

QColor withOpacity(const QColor& color, double opacity) {
    QColor result = color;
    // An opacity of 0.72 gives 183.6 and so an alpha of 184; one outside 0..1 counts as the nearer
    // end.
    result.setAlpha(static_cast<int>(std::lround(255.0 * std::clamp(opacity, 0.0, 1.0))));
    return result;
}

// Turns an overlay into one opaque colour; the alpha of `bottom` is ignored. A channel of 26 at
// alpha 20 over 255 gives 26 * 0.078 + 255 * 0.922, which rounds to 237.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1.0 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

}  // namespace ostrel
