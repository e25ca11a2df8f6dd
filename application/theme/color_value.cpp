/*
 * Translates between stored colour text and QColor. Parsing tries the fixed forms first and looks
 * up accent ids last; formatting gives the eight-digit form that parsing accepts.
 */
#include "application/theme/color_value.h"

#include "application/theme/theme_accents.h"

namespace ostrel {

std::optional<QColor> colorFromValue(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    if (value == QStringLiteral("transparent")) return QColor(0, 0, 0, 0);
    if (value.startsWith(u'#')) {
        QString digits = value.mid(1);
        // Six digits get full opacity in front: "#336699" becomes FF336699, read as ARGB.
        if (digits.size() == 6) digits.prepend(QStringLiteral("FF"));
        if (digits.size() != 8) return std::nullopt;
        for (QChar c : digits) {
            // Only plain hex digits: no sign, no spaces, no "0x" that a number parser takes.
            if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')) return std::nullopt;
        }
        bool ok = false;
        const uint argb = digits.toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        return QColor::fromRgba(argb);
    }
    for (const ThemeAccent& accent : ThemeAccents::all()) {
        if (accent.id == value) return accent.color;
    }
    return std::nullopt;
}

QString hexFromColor(const QColor& color) {
    // Without the zero padding, fully transparent black would become "#0", which colorFromValue
    // rejects.
    return QStringLiteral("#%1").arg(static_cast<uint>(color.rgba()), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace ostrel
