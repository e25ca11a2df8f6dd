/*
 * Draws one icon-font glyph in a fixed square, looking its tone's colour up at each paint, so a
 * repaint is enough to follow a theme change.
 */
#include "application/shared/glyph_view.h"

#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <QPainter>

namespace ostrel {

GlyphView::GlyphView(char32_t glyph, Tone tone, int size, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_tone(tone) {
    setFixedSize(size, size);
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    MaterialIcons::paint(painter, QRectF(rect()), m_glyph, colors().of(m_tone));
}

}  // namespace ostrel
