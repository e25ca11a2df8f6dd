/*
 * Builds a card that shows a header and one chip per folder path, wrapped by a FlowLayout. The
 * constructor does all the arranging; afterwards sizeHint asks the layout for the size, and
 * paintEvent draws the card behind the children. With fewer than two paths no layout is created,
 * and that absence is what sizeHint tests.
 */
#include "application/shared/linked_note.h"

#include "application/shared/flow_layout.h"
#include "application/shared/linked_icon.h"
#include "application/theme/ostrel_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ostrel {

namespace {

// A path in a small rounded chip of glass.
class PathChip : public QLabel {
public:
    PathChip(const QString& path, QWidget* parent) : QLabel(path, parent) {
        const TextStyle style = OstrelTheme::current().text.labelSmall.withTone(Tone::Text);
        OstrelTypography::apply(this, style);
        setContentsMargins(8, 2, 8, 2);
        setAccessibleName(path);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors().glassEdge(), 1));
        painter.setBrush(colors().glassFill());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // The chip goes under the text, and this painter must end before QLabel opens its own on
        // the same widget.
        painter.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

LinkedNote::LinkedNote(const QStringList& paths, QWidget* parent) : QWidget(parent) {
    // m_sorted is still empty here, so shownPaths gives nothing even when one path was passed.
    if (paths.size() < 2) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    m_sorted = paths;
    // Plain code-unit order, whatever the locale.
    std::sort(m_sorted.begin(), m_sorted.end(), [](const QString& a, const QString& b) { return a < b; });

    auto* flow = new FlowLayout(this, 8, 4);
    flow->setContentsMargins(12, 12, 12, 12);

    // Badge and title share one widget so that wrapping can't separate them. The header is the
    // first item of the flow, so chips may follow it on the same row.
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new LinkedIcon(static_cast<int>(paths.size()), 18, header));
    auto* title = new QLabel(kHeader, header);
    OstrelTypography::apply(title, OstrelTheme::current().text.labelMedium.withTone(Tone::Text));
    row->addWidget(title);
    flow->addWidget(header);

    for (const QString& path : m_sorted) flow->addWidget(new PathChip(path, this));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The layout's own hint is the width of a single row. If that is 500 and the maximum width is 300,
// the result is 300 wide and as tall as the rows wrapped at 300.
QSize LinkedNote::sizeHint() const {
    if (!layout()) return {0, 0};
    const int width = std::min(layout()->sizeHint().width(), maximumWidth());
    return {width, layout()->heightForWidth(width)};
}

void LinkedNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors().glassEdge(), 1));
    painter.setBrush(withOpacity(colors().accentSoft, 0.35));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace ostrel
