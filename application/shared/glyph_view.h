#pragma once

#include "application/theme/ostrel_colors.h"

#include <QWidget>

namespace ostrel {

// One icon of the bundled icon font, drawn at a fixed size in a palette role of the
// theme in force.
class GlyphView : public QWidget {
    Q_OBJECT

public:
    GlyphView(char32_t glyph, Tone tone, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char32_t m_glyph;
    Tone m_tone;
};

}  // namespace ostrel
