/*
 * Builds the widgets that the sharing sheets put together: pages, text lines, icons, progress
 * bars, the code panel and the failure page. Most helpers return widgets without a parent; adding
 * them to a layout that is installed on a widget hands them to that widget. Texts go through one
 * label helper, which sets the style and wrapping, and the callers then adjust alignment. Progress
 * bars start without a range and switch to a measured one once there is progress to show.
 */
#include "application/features/sharing/view/sharing_sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "application/shared/glyph_view.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel::share_parts {

// Returns the widget and passes its layout out through `layout`, which must not be null. The
// widget owns the layout; the widget itself has no owner until the caller places it.
QWidget* page(QVBoxLayout** layout) {
    auto* widget = new QWidget;
    widget->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    *layout = column;
    return widget;
}

QLabel* label(const QString& text, const TextStyle& style, QWidget* parent) {
    QLabel* made = textLabel(text, style, parent);
    made->setWordWrap(true);
    return made;
}

QLabel* title(const QString& text, QWidget* parent) {
    QLabel* made = label(text, OstrelTheme::current().text.titleLarge, parent);
    made->setAlignment(Qt::AlignCenter);
    return made;
}

QLabel* explanation(const QString& text) {
    QLabel* made = label(text, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted));
    made->setAlignment(Qt::AlignCenter);
    return made;
}

// The row has no parent, so the caller must add it to a layout, which then owns it and its
// widgets.
QHBoxLayout* waitingRow(const QString& text) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(spinner(48));
    QLabel* line = label(text, OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    // Undoes the wrapping set by label(), to keep the text on one line between the two stretches.
    line->setWordWrap(false);
    row->addWidget(line);
    row->addStretch();
    return row;
}

// Appends to whatever `column` already holds. The returned pointers are for updating the widgets
// later and carry no ownership.
CodeColumn addCodeColumn(QVBoxLayout* column, const QString& titleText, const QString& text) {
    CodeColumn made;
    column->addWidget(title(titleText));
    column->addWidget(explanation(text));
    made.digits = new DigitsPanel;
    column->addWidget(made.digits);
    // Starts empty; the caller fills it in when there is something to say about the other device.
    made.peer = label(QString(), OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    made.peer->setObjectName(QStringLiteral("peer"));
    made.peer->setAlignment(Qt::AlignCenter);
    column->addWidget(made.peer);
    return made;
}

QWidget* icon(char32_t glyph, Tone tone, int size) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(new GlyphView(glyph, tone, size));
    layout->addStretch();
    return row;
}

QProgressBar* spinner(int width) {
    auto* bar = new QProgressBar;
    // Equal minimum and maximum make Qt draw a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(width);
    return bar;
}

QProgressBar* progressBar() {
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setRange(0, 0);
    return bar;
}

// Can be called repeatedly in either direction: zero or less puts the bar back to busy, anything
// above gives it a range again.
void showProgress(QProgressBar* bar, double progress) {
    if (progress <= 0) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, 1000);
    // Counts in thousandths, so 0.256 becomes 256. Values above 1 are clamped, so 1.7 gives 1000,
    // and a tiny 0.0004 rounds to 0 but still shows a measured, empty bar.
    bar->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
}

// --- DigitsPanel ---

DigitsPanel::DigitsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("digits"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    m_digits = new QLabel(this);
    m_digits->setObjectName(QStringLiteral("digitsText"));
    m_digits->setAlignment(Qt::AlignCenter);
    m_digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
    OstrelTypography::apply(m_digits, OstrelTypography::mono(Tone::Text, 34, 600));
    layout->addWidget(m_digits);
}

void DigitsPanel::setDigits(const QString& digits) {
    m_digits->setText(digits);
    // The panel itself carries the code as its accessible name, so it has to change together with
    // the label's text.
    setAccessibleName(digits);
}

QString DigitsPanel::digits() const { return m_digits->text(); }

void DigitsPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget: a panel 200 wide is outlined from 0.5 to 199.5.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(panel, colors().surfaceSunken);
    painter.setPen(colors().border);
    painter.drawPath(panel);
}

// --- FailedView ---

FailedView::FailedView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("failedView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(icon(share_glyph::kError, Tone::Danger));
    layout->addWidget(title(ShareSheetTexts::kStopped, this));
    // The general text stands from the start, so the page reads properly even if setError() is
    // never called.
    m_error = label(ShareSheetTexts::kSomethingWrong, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted), this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_error);
    m_close = roleButton(ShareSheetTexts::kClose, int(WidgetRole::FilledButton), this);
    layout->addWidget(m_close);
    layout->addStretch();
}

void FailedView::setError(const QString& error) {
    // An empty error brings the general text back, replacing an earlier error, and error() then
    // returns that text, not an empty string.
    m_error->setText(error.isEmpty() ? ShareSheetTexts::kSomethingWrong : error);
}

QString FailedView::error() const { return m_error->text(); }

}  // namespace ostrel::share_parts
