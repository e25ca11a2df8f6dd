/*
 * Paints the link glyph in the accent colour. The count is not stored: the constructor turns it
 * into the text used as both tooltip and accessible name, so a different count needs a new text.
 */
#include "application/shared/linked_icon.h"

#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <QPainter>

namespace ostrel {

LinkedIcon::LinkedIcon(int count, int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setToolTip(tooltipFor(count));
    setAccessibleName(toolTip());
}

QString LinkedIcon::tooltipFor(int count) {
    return QStringLiteral("Linked into ") + QString::number(count) + QStringLiteral(" folders");
}

void LinkedIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    MaterialIcons::paint(painter, rect(), MaterialIcons::kLink, colors().accent);
}

}  // namespace ostrel
