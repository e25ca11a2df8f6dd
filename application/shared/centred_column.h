#pragma once

#include "application/theme/ostrel_typography.h"

#include <QScrollArea>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

// A column of at most `maxWidth`, centred in the page, that scrolls vertically when the
// window leaves too little room. The first-run, unlock and removed-device screens lay
// their content out in one.
class CentredColumn : public QScrollArea {
    Q_OBJECT

public:
    CentredColumn(int maxWidth, int padding, QWidget* parent = nullptr);

    // Where the content goes, top to bottom.
    QVBoxLayout* column() const { return m_column; }
    QWidget* content() const { return m_content; }

private:
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
};

// A label in one of the theme's text styles, centred and wrapping.
QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent = nullptr);

// Buttons in the theme's filled and text roles.
QPushButton* filledButton(const QString& label);
QPushButton* textButton(const QString& label);

// Fades freshly shown content in over 240 ms (ease-out-cubic), as a page or an input
// takes the place of another.
void fadeInContent(QWidget* widget);

}  // namespace ostrel
