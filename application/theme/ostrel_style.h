#pragma once

#include <QProxyStyle>

namespace ostrel {

// Fusion with what the stylesheet cannot reach drawn from the theme in force: the
// keyboard-focus ring of icon buttons.
class OstrelStyle : public QProxyStyle {
    Q_OBJECT

public:
    OstrelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace ostrel
