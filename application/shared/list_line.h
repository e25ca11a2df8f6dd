#pragma once

#include <QColor>
#include <QString>

class QPainter;
class QStyleOptionViewItem;

namespace ostrel {

// What a line of a list of vault items shows: a leading icon, a title and a muted line
// below it.
struct ListLine {
    char32_t icon = 0;
    QColor iconColor;
    QString title;
    QString subtitle;
    // Room kept free at the right of the texts (a line's own buttons).
    int textRightInset = 8;
};

// Paints the line in the option's rectangle from the theme in force: the hover and focus
// surfaces, the icon, and both texts cut with an ellipsis.
void paintListLine(QPainter& painter, const QStyleOptionViewItem& option, const ListLine& line);

}  // namespace ostrel
