#include "application/theme/material_icons.h"

#include "application/theme/ostrel_theme.h"

#include <QFontDatabase>
#include <QIconEngine>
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

// Draws the glyph afresh at every use, in the colour its role has in the theme in force.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(char32_t icon, Tone tone) : m_icon(icon), m_tone(tone) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const OstrelColors& c = colors();
        MaterialIcons::paint(*painter, rect, m_icon, mode == QIcon::Disabled ? c.textMuted : c.of(m_tone));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }
    QIconEngine* clone() const override { return new GlyphIconEngine(m_icon, m_tone); }
    // It draws at any size; without this the icon counts as empty and is not shown.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("ostrelGlyph"); }

private:
    char32_t m_icon;
    Tone m_tone;
};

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

QIcon MaterialIcons::icon(char32_t icon, Tone tone) { return QIcon(new GlyphIconEngine(icon, tone)); }

}  // namespace ostrel
