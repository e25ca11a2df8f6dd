/*
 * Builds the shared pieces of the screens: styled labels and buttons, page frames, list rows, the
 * snack message and the yes/no question. The builders create widgets under the parent they are
 * given, and pages stack a bar over either their own body or a scrolling column. Snacks are
 * tracked by object name alone, so showing one, replacing it and reading its text all search the
 * window's children. Widgets that go away are detached at once but deleted later, which lets a
 * click handler remove the very button that called it.
 */
#include "application/shared/secret_ui.h"

#include <QHBoxLayout>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "application/router/page_navigator.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {
// Shared by showSnack, which tags the label with it, and snackText, which searches for it.
const char* const kSnackName = "snack";
}

QToolButton* iconButton(char32_t icon, const QString& tooltip, Tone tone, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(MaterialIcons::icon(icon, tone));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

QLabel* textLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    OstrelTypography::apply(label, style);
    return label;
}

QLabel* glyphLabel(char32_t icon, const QString& words, const TextStyle& style, int pixelSize, QWidget* parent) {
    // The length of 1 is needed: `icon` is a single character with no terminator after it for
    // fromUcs4 to find.
    QLabel* label = textLabel(QString::fromUcs4(&icon, 1), style, parent);
    // Set after textLabel has applied the style, so the icon font is the last one given to the
    // label.
    label->setFont(MaterialIcons::font(pixelSize));
    label->setAccessibleName(words);
    return label;
}

QPushButton* roleButton(const QString& text, int role, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The cast is unchecked, so `role` must be the integer value of a WidgetRole, as QuestionSheet
    // passes it.
    setRole(button, static_cast<WidgetRole>(role));
    button->setAccessibleName(text);
    return button;
}

ListRow::ListRow(char32_t icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_subtitle(subtitle) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// With the fixed vertical size policy this hint sets the row's height. The 2 px gap and the 16 px
// of padding mirror paintEvent and must change along with it. With fonts 20 and 16 px high, two
// lines give 20 + 16 + 2 + 16 = 54; a title alone gives 36 and is raised to 40.
QSize ListRow::sizeHint() const {
    const OstrelTypography& type = OstrelTheme::current().text;
    const int lines = QFontMetrics(type.bodyMedium.font()).height() +
                      (m_subtitle.isEmpty() ? 0 : QFontMetrics(type.bodySmall.font()).height() + 2);
    return {240, std::max(40, lines + 16)};
}

void ListRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const OstrelColors& c = colors();
    const OstrelTypography& type = OstrelTheme::current().text;
    // The hover fill is painted first so that the focus ring, icon and texts lie over it. A
    // disabled row still tracks the pointer but shows no fill.
    if (m_hovered && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.surfaceSunken);
        painter.drawRoundedRect(rect(), 8, 8);
    }
    if (hasFocus()) {
        // The row the keyboard is on: Enter or Space picks it.
        painter.setPen(QPen(c.focus, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    const QColor ink = isEnabled() ? c.text : c.textMuted;
    MaterialIcons::paint(painter, QRectF(8, (height() - 22) / 2.0, 22, 22), m_icon, c.textMuted);
    // The icon ends at x = 30, so starting the texts at 42 leaves a 12 px gap.
    const QRect texts = rect().adjusted(42, 8, -8, -8);
    const QFont titleFont = type.bodyMedium.font();
    const int titleHeight = QFontMetrics(titleFont).height();
    painter.setFont(titleFont);
    painter.setPen(ink);
    // A lone title is centred; with a subtitle the pair starts 8 px down. In a 54 px row with
    // fonts of 20 and 16 px, the title covers 8 to 28 and the subtitle 30 to 46.
    const int top = m_subtitle.isEmpty() ? (height() - titleHeight) / 2 : texts.top();
    painter.drawText(QRect(texts.left(), top, texts.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, texts.width()));
    if (!m_subtitle.isEmpty()) {
        const QFont small = type.bodySmall.font();
        painter.setFont(small);
        painter.setPen(c.textMuted);
        painter.drawText(QRect(texts.left(), top + titleHeight + 2, texts.width(), QFontMetrics(small).height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(small).elidedText(m_subtitle, Qt::ElideRight, texts.width()));
    }
}

void ListRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ListRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Detaching at once means findChildren on the old window no longer meets the widget, while
// deleteLater keeps it alive until a signal handler still running in it has returned. The pointer
// must not be null.
void dropWidget(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // One of them may be the button whose click got here.
        if (QWidget* w = item->widget()) dropWidget(w);
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held.
        delete item;
    }
}

// Installs the page's top-level layout, so the page must not have one yet.
QVBoxLayout* pageFrame(QWidget* page, const QString& title) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 16, 8);
    QToolButton* back = iconButton(glyph::kClose, QStringLiteral("Back"), Tone::Text, page);
    bar->addWidget(back);
    bar->addWidget(textLabel(title, OstrelTheme::current().text.titleLarge, page), 1);
    outer->addLayout(bar);
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        // The navigator is looked up on the click, not while building, so a page can be laid out
        // before it is placed in one. Without a navigator the click does nothing.
        if (PageNavigator* navigator = PageNavigator::of(page)) navigator->back();
    });
    return outer;
}

QVBoxLayout* pageColumn(QWidget* page, const QString& title) {
    QVBoxLayout* outer = pageFrame(page, title);
    auto* scroll = new QScrollArea(page);
    // Lets the content follow the width of the viewport instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 16);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return column;
}

void showSnack(QWidget* anchor, const QString& text, int ms) {
    QWidget* window = anchor ? anchor->window() : nullptr;
    if (!window) return;
    // Clears earlier snacks first, so messages replace each other instead of piling up.
    for (QLabel* old : window->findChildren<QLabel*>(kSnackName)) dropWidget(old);
    auto* snack = new QLabel(text, window);
    snack->setObjectName(kSnackName);
    setRole(snack, WidgetRole::Snack);
    snack->setWordWrap(true);
    snack->setMargin(12);
    // The width limit must precede adjustSize, and adjustSize must precede move, which uses the
    // final size. A 400 px window allows 368 px; the limit never drops below 200.
    snack->setMaximumWidth(std::max(200, window->width() - 32));
    snack->adjustSize();
    // Centred, 24 px above the bottom edge: a 300 by 40 snack in an 800 by 600 window lands at
    // 250, 536. It is placed once and does not follow a later resize.
    snack->move((window->width() - snack->width()) / 2, window->height() - snack->height() - 24);
    snack->show();
    snack->raise();
    QPointer<QLabel> guard(snack);
    // The snack is also the timer's context, so a snack deleted early takes its pending call with
    // it.
    QTimer::singleShot(ms, snack, [guard] {
        if (guard) guard->deleteLater();
    });
}

QString snackText(const QWidget* anchor) {
    const QWidget* window = anchor ? anchor->window() : nullptr;
    if (!window) return {};
    for (QLabel* snack : window->findChildren<QLabel*>(kSnackName)) {
        if (snack->isVisible()) return snack->text();
    }
    return {};
}

QuestionSheet::QuestionSheet(const Question& question, QWidget* parent) : Sheet(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(textLabel(question.title, OstrelTheme::current().text.titleLarge, this));
    QLabel* text = textLabel(question.text, OstrelTheme::current().text.bodyMedium, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout();
    row->addStretch();
    QPushButton* cancel = roleButton(question.cancel, int(WidgetRole::TextButton), this);
    QPushButton* yes = roleButton(question.action, int(WidgetRole::FilledButton), this);
    // Only the action button is marked as dangerous; cancel keeps its plain look.
    if (question.danger) setDanger(yes);
    row->addWidget(cancel);
    row->addWidget(yes);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(yes, &QPushButton::clicked, this, [this] { answer(true); });
}

// The question is taken by value, so the coroutine owns its copy even if the caller's object is
// gone after a suspension.
QCoro::Task<bool> ask(QWidget* anchor, Question question) {
    QCoro::Task<std::optional<bool>> shown = showSheet<bool>(anchor, new QuestionSheet(question));
    const std::optional<bool> answer = co_await std::move(shown);
    // A sheet closed without an answer yields no value, which counts as no.
    co_return answer.value_or(false);
}

}  // namespace ostrel
