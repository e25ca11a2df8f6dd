#include "application/theme/material_icons.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QRectF>

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel {

namespace {

const std::array<std::pair<const char*, char32_t>, 5> kNames{{
    {"backspace", MaterialIcons::kBackspace},
    {"arrow_forward", MaterialIcons::kArrowForward},
    {"visibility", MaterialIcons::kVisibility},
    {"visibility_off", MaterialIcons::kVisibilityOff},
    {"link", MaterialIcons::kLink},
}};

QString glyph(char32_t icon) { return QString::fromUcs4(&icon, 1); }

}  // namespace

std::optional<char32_t> MaterialIcons::codepoint(const QString& name) {
    for (const auto& [known, point] : kNames) {
        if (name == QLatin1String(known)) return point;
    }
    return std::nullopt;
}

QString MaterialIcons::family() {
    static const QString loaded = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return loaded;
}

QFont MaterialIcons::font(int pixelSize) {
    QFont font(family());
    font.setPixelSize(std::max(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void MaterialIcons::paint(QPainter& painter, const QRectF& rect, char32_t icon, const QColor& color) {
    const int size = qRound(std::min(rect.width(), rect.height()));
    painter.save();
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, glyph(icon));
    painter.restore();
}

QIcon MaterialIcons::icon(char32_t icon, const QColor& color, int size) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(painter, QRectF(0, 0, size, size), icon, color);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace ostrel
