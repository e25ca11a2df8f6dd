/*
 * Turns history events into rows of text with an icon, shown by a widget that switches between a
 * loading, a message and a list page. refresh() drives it: it shows the loading page, awaits the
 * reader and ends in showMessage() or showEvents(). The constructor, the toolbar button and F5
 * each start a refresh, so reads can overlap, and m_generation lets only the newest one change the
 * page. m_page and m_rows mirror what is on screen and have to change along with the stack's
 * index.
 */
#include "application/features/history/view/history_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kRefreshGlyph = 0xE5D5;   // refresh
constexpr char32_t kSyncGlyph = 0xE627;      // sync
constexpr char32_t kUpwardGlyph = 0xE5D8;    // arrow_upward
constexpr char32_t kDownwardGlyph = 0xE5DB;  // arrow_downward

// The switch has no default, so a compiler that checks enum switches can point out a new kind; the
// return after it covers a value outside the enumerators.
char32_t glyphOf(HistoryKind kind) {
    switch (kind) {
        case HistoryKind::linked: return MaterialIcons::kLink;
        case HistoryKind::synced: return kSyncGlyph;
        case HistoryKind::shared: return kUpwardGlyph;
        case HistoryKind::received: return kDownwardGlyph;
    }
    return kSyncGlyph;
}

// The kind's icon in a tinted circle: accent when it went well, danger when it failed.
class KindBadge : public QWidget {
public:
    KindBadge(HistoryKind kind, bool ok) : m_glyph(glyphOf(kind)), m_ok(ok) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor tint = m_ok ? colors().accent : colors().danger;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(tint, 0.12));
        p.drawEllipse(QRectF(rect()));
        // The 40-pixel badge less 10 on each side leaves the glyph a 20-pixel square.
        MaterialIcons::paint(p, QRectF(rect()).adjusted(10, 10, -10, -10), m_glyph, tint);
    }

private:
    char32_t m_glyph;
    bool m_ok;
};

class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        // The line starts to the right of the badge, which ends at 16 + 40 = 56 pixels in a row.
        QPainter(this).fillRect(QRect(64, 0, width() - 64, 1), colors().border);
    }
};

}  // namespace

// A centred muted text inside a scrolling page, so a refresh can start from it too.
class MessagePage : public QScrollArea {
public:
    MessagePage() {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
        auto* body = new QWidget;
        body->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(32, 96, 32, 32);
        text = new QLabel;
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        OstrelTypography::apply(text, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted));
        layout->addWidget(text);
        layout->addStretch(1);
        setWidget(body);
    }
    QLabel* text = nullptr;
};

// Each division drops the remainder, so an age is rounded down: 90 minutes fail the test for under
// 60, give 1 full hour and read "1h ago", and 47 hours read "1d ago". A time in the future gives a
// negative count, which is below 1 and reads "just now".
QString relativeTime(std::int64_t at, const QDateTime& now) {
    const std::int64_t micros = (now.toMSecsSinceEpoch() - at) * 1000;
    const std::int64_t minutes = micros / 60'000'000;
    if (minutes < 1) return QStringLiteral("just now");
    if (minutes < 60) return QStringLiteral("%1m ago").arg(minutes);
    const std::int64_t hours = micros / 3'600'000'000LL;
    if (hours < 24) return QStringLiteral("%1h ago").arg(hours);
    const std::int64_t days = micros / 86'400'000'000LL;
    if (days < 7) return QStringLiteral("%1d ago").arg(days);
    // From seven full days on the calendar date is shown, in the local time zone, so an event near
    // midnight gets the user's own day.
    const QDate date = QDateTime::fromMSecsSinceEpoch(at).toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString historyTitle(const HistoryEvent& event) {
    // Missing values get general words, so an event with neither reads "Shared items to another
    // device".
    const QString peer = event.peerName ? QString::fromStdString(*event.peerName) : QStringLiteral("another device");
    const QString detail = event.detail ? QString::fromStdString(*event.detail) : QStringLiteral("items");
    switch (event.kind) {
        case HistoryKind::linked: return QStringLiteral("Linked ") + peer;
        case HistoryKind::synced: return QStringLiteral("Synced with ") + peer;
        case HistoryKind::shared: return QStringLiteral("Shared ") + detail + QStringLiteral(" to ") + peer;
        case HistoryKind::received: return QStringLiteral("Received ") + detail + QStringLiteral(" from ") + peer;
    }
    return peer;
}

// A transport named "LAN" and an age of five minutes give "over LAN · 5m ago", with "Failed · " in
// front if the event did not succeed. Without a transport the time stands alone.
QString historySubtitle(const HistoryEvent& event, const QDateTime& now) {
    QStringList parts;
    if (event.transport) parts << QStringLiteral("over ") + QString::fromStdString(*event.transport);
    parts << relativeTime(event.at, now);
    const QString joined = parts.join(QStringLiteral(" · "));
    return event.ok ? joined : QStringLiteral("Failed · ") + joined;
}

HistoryScreen::HistoryScreen(Reader read, std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent), m_read(std::move(read)), m_clock(std::move(clock)) {
    setAccessibleName(kTitle);
    // The screen must be able to hold the keyboard focus for F5 to reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    const OstrelTheme& theme = OstrelTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 8, 8);
    auto* title = new QLabel(kTitle);
    OstrelTypography::apply(title, theme.text.titleLarge);
    bar->addWidget(title, 1);
    auto* refreshButton = new QToolButton;
    refreshButton->setIcon(MaterialIcons::icon(kRefreshGlyph, Tone::Text));
    refreshButton->setToolTip(kRefresh + QStringLiteral(" (F5)"));
    refreshButton->setAccessibleName(kRefresh);
    refreshButton->setAutoRaise(true);
    bar->addWidget(refreshButton);
    layout->addLayout(bar);
    connect(refreshButton, &QToolButton::clicked, this, [this] { detach(this, refresh()); });

    // The order in which the pages are added fixes their indexes: 0 loading, 1 message, 2 list.
    // refresh(), showMessage() and showEvents() select them by these numbers.
    m_pages = new QStackedWidget;
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_pages->addWidget(loading);
    m_message = new MessagePage;
    m_pages->addWidget(m_message);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* listBody = new QWidget;
    listBody->setAutoFillBackground(false);
    m_list = new QVBoxLayout(listBody);
    m_list->setContentsMargins(0, 8, 0, 8);
    m_list->setSpacing(0);
    scroll->setWidget(listBody);
    m_pages->addWidget(scroll);
    layout->addWidget(m_pages, 1);
    // The first read comes last because refresh() uses the stack at once, and its outcome needs
    // the message label and the list.
    detach(this, refresh());
}

// The label keeps its last text while another page shows, hence the test of the page.
QString HistoryScreen::message() const { return m_page == Page::Message ? m_message->text->text() : QString(); }

std::vector<std::pair<QString, QString>> HistoryScreen::rows() const { return m_rows; }

QCoro::Task<void> HistoryScreen::refresh() {
    // Each read takes its number before it can suspend. If read 1 ends after read 2 has begun, it
    // finds m_generation at 2 and leaves without touching the page.
    const std::uint64_t mine = ++m_generation;
    m_page = Page::Loading;
    m_pages->setCurrentIndex(0);
    // The screen may be destroyed during the read, so this is tested first after the await, before
    // m_generation is looked at.
    QPointer<QObject> self(this);
    std::optional<std::vector<HistoryEvent>> events;
    try {
        QCoro::Task<std::vector<HistoryEvent>> reading = m_read();
        events = co_await std::move(reading);
    } catch (...) {
        // No events: the screen says it could not read them, below.
    }
    // Only the latest read shows.
    if (!self || mine != m_generation) co_return;
    // A missing value means the read threw, while an empty list means it worked and found nothing;
    // the two get different messages.
    if (!events) {
        showMessage(kCouldNotRead);
    } else if (events->empty()) {
        showMessage(kNothingYet);
    } else {
        showEvents(*events);
    }
}

void HistoryScreen::showMessage(const QString& text) {
    m_message->text->setText(text);
    // The tiles of an earlier list stay in the hidden page until the next showEvents(), but rows()
    // must no longer report them.
    m_rows.clear();
    m_page = Page::Message;
    m_pages->setCurrentIndex(1);
}

void HistoryScreen::showEvents(const std::vector<HistoryEvent>& events) {
    // takeAt() hands over the layout item, and deleting that does not delete its widget, so both
    // are deleted here. The stretch at the end has no widget, and deleting null does nothing. It
    // goes too, which is why it is added again below.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rows.clear();
    // One reading of the clock serves all the rows, so their ages are measured from the same
    // moment.
    const QDateTime now = m_clock->now();
    const OstrelTheme& theme = OstrelTheme::current();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const HistoryEvent& event = events[i];
        // Lines go between rows only: three events get two.
        if (i > 0) m_list->addWidget(new Divider);
        auto* tile = new QWidget;
        auto* line = new QHBoxLayout(tile);
        line->setContentsMargins(16, 8, 16, 8);
        line->setSpacing(12);
        line->addWidget(new KindBadge(event.kind, event.ok));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString title = historyTitle(event);
        const QString subtitle = historySubtitle(event, now);
        auto* titleLabel = new QLabel(title);
        OstrelTypography::apply(titleLabel, theme.text.bodyLarge);
        auto* subtitleLabel = new QLabel(subtitle);
        OstrelTypography::apply(subtitleLabel, theme.text.bodySmall.withTone(Tone::Muted));
        texts->addWidget(titleLabel);
        texts->addWidget(subtitleLabel);
        line->addLayout(texts, 1);
        tile->setAccessibleName(title);
        m_list->addWidget(tile);
        m_rows.emplace_back(title, subtitle);
    }
    // The stretch takes up the spare height, so a short list stays at the top with its rows
    // unstretched.
    m_list->addStretch(1);
    m_page = Page::List;
    m_pages->setCurrentIndex(2);
}

void HistoryScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        detach(this, refresh());
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that a parent widget can
    // handle them.
    QWidget::keyPressEvent(event);
}

}  // namespace ostrel
