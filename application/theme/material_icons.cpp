#include "application/theme/material_icons.h"

#include "application/theme/ostrel_theme.h"

#include <QFontDatabase>
#include <QImage>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QRectF>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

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

// The sizes icons are drawn at: the lock countdown's 13 up to the app bar's 24.
constexpr int kSmallestPrepared = 12;
constexpr int kLargestPrepared = 24;
bool g_prepared = false;

// Draws the glyph in the colour its role has in the theme in force. What it drew last for
// each size and colour is kept: a control repaints its icon with every change of its own
// (a field's leading icon at each keystroke), and drawing the glyph with the font costs far
// more than copying it. A change of theme asks for another colour and draws afresh.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(char32_t icon, Tone tone) : m_icon(icon), m_tone(tone) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        MaterialIcons::paint(*painter, rect, m_icon, colourFor(mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        const QRgb colour = colourFor(mode).rgba();
        for (const Drawn& drawn : m_drawn) {
            if (drawn.size == size && drawn.scale == scale && drawn.colour == colour) return drawn.pixmap;
        }
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        if (m_drawn.size() == kKept) m_drawn.erase(m_drawn.begin());
        m_drawn.push_back({size, scale, colour, pixmap});
        return pixmap;
    }
    QIconEngine* clone() const override { return new GlyphIconEngine(m_icon, m_tone); }
    // It draws at any size; without this the icon counts as empty and is not shown.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("ostrelGlyph"); }

private:
    // A few sizes and modes at most per icon.
    static constexpr std::size_t kKept = 4;
    struct Drawn {
        QSize size;
        qreal scale = 1.0;
        QRgb colour = 0;
        QPixmap pixmap;
    };

    QColor colourFor(QIcon::Mode mode) const {
        const OstrelColors& c = colors();
        return mode == QIcon::Disabled ? c.textMuted : c.of(m_tone);
    }

    char32_t m_icon;
    Tone m_tone;
    std::vector<Drawn> m_drawn;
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

void MaterialIcons::prepare() {
    if (g_prepared) return;
    g_prepared = true;
    // Icons land on both kinds of surface: transparent ones (a button's icon, the tree's
    // glyph pixmaps) and the opaque window; each keeps glyphs of its own format.
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        QImage scratch(kLargestPrepared, kLargestPrepared, format);
        scratch.fill(Qt::transparent);
        QPainter painter(&scratch);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (int size = kSmallestPrepared; size <= kLargestPrepared; ++size) {
            paint(painter, QRectF(0, 0, size, size), kLink, Qt::black);
        }
    }
}

bool MaterialIcons::prepared() { return g_prepared; }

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
