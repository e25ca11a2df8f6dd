/*
 * Shows the state of a sync indicator as a tool button and starts a sync when pressed. The
 * indicator's listener calls refresh, which sets visibility, icon, tooltip and the spin timer, and
 * paintEvent draws the ring from m_spin. A press starts runSync, which checks for a way to
 * connect, then syncs or opens the question sheet and checks once more. The coroutine can outlast
 * the button, so it holds the indicator by shared pointer and the button by a QPointer.
 */
#include "application/features/vault/view/sync_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/services/sync_indicator.h"
#include "application/shared/dialog_sheet.h"
#include "application/shared/haptics.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kSyncGlyph = 0xE627;
constexpr int kIconSize = 22;
constexpr int kRing = 18;

// Asks the user to turn on a way to their devices; completes when the question is closed
// in any way. A sheet in the window: the loop and the idle lock run on meanwhile.
QCoro::Task<void> askToTurnOn(QPointer<QWidget> anchor) {
    auto* sheet = new DialogSheet(SyncButton::kFindTitle);
    sheet->setObjectName(QStringLiteral("findDevicesDialog"));
    auto* text = new QLabel(SyncButton::kFindText, sheet);
    text->setWordWrap(true);
    OstrelTypography::apply(text, OstrelTheme::current().text.bodyMedium);
    sheet->body()->addWidget(text);
    QPushButton* notNow = sheet->addAction(SyncButton::kNotNow, WidgetRole::TextButton, true);
    QObject::connect(notNow, &QPushButton::clicked, sheet, &Sheet::dismiss);
    QCoro::Task<std::optional<bool>> closing = showSheet<bool>(anchor, sheet);
    // The answer is dropped: runSync asks the indicator again instead of relying on how the sheet
    // was closed.
    co_await std::move(closing);
}

// Parameters are taken by value because a coroutine keeps them in its frame; references could
// dangle after the first suspension.
QCoro::Task<void> runSync(QPointer<SyncButton> button, std::shared_ptr<SyncIndicator> sync,
                          std::function<void(const QString&)> snack) {
    QCoro::Task<bool> asking = sync->reachable();
    if (co_await std::move(asking)) {
        QCoro::Task<> syncing = sync->syncNow();
        co_await std::move(syncing);
        co_return;
    }
    // The button may have been destroyed during the wait, and without it there is no anchor for
    // the sheet.
    if (!button) co_return;
    QCoro::Task<void> dialog = askToTurnOn(button.data());
    co_await std::move(dialog);
    if (!button) co_return;
    // A connection may have been turned on while the sheet was open, so the first answer no longer
    // counts.
    QCoro::Task<bool> again = sync->reachable();
    const bool reachable = co_await std::move(again);
    if (reachable) {
        QCoro::Task<> syncing = sync->syncNow();
        co_await std::move(syncing);
        co_return;
    }
    if (button && snack) snack(SyncButton::kNoWay);
}

}  // namespace

SyncButton::SyncButton(std::shared_ptr<SyncIndicator> sync, std::shared_ptr<const Clock> clock,
                       std::function<void(const QString&)> snack, QWidget* parent)
    : QToolButton(parent), m_sync(std::move(sync)), m_clock(std::move(clock)), m_snack(std::move(snack)) {
    setObjectName(QStringLiteral("syncButton"));
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(kIconSize, kIconSize));
    auto* spin = new QTimer(this);
    spin->setInterval(50);
    connect(spin, &QTimer::timeout, this, [this] {
        // A step of 30 degrees each 50 ms makes a full turn in 12 ticks, or 600 ms; the modulo
        // keeps the angle in 0 to 330.
        m_spin = (m_spin + 30) % 360;
        update();
    });
    // refresh finds the timer by this name, so it has to be set before the first refresh below.
    spin->setObjectName(QStringLiteral("spin"));
    connect(this, &QToolButton::clicked, this, &SyncButton::press);
    if (m_sync) {
        QPointer<SyncButton> self(this);
        m_sync->setListener([self] {
            if (self) self->refresh();
        });
    }
    refresh();
}

SyncButton::~SyncButton() {
    // The indicator is shared and can outlive the button, so the listener is removed here.
    if (m_sync) m_sync->setListener({});
}

void SyncButton::refresh() {
    const SyncStatus status = m_sync ? m_sync->status() : SyncStatus{};
    const bool linked = m_sync && m_sync->hasLinkedDevices();
    auto* spin = findChild<QTimer*>(QStringLiteral("spin"));
    // A vault that has never had a peer shows no sync control at all.
    if (!status.connected && !status.lastSyncedMs && !linked) {
        spin->stop();
        hide();
        return;
    }
    show();
    if (status.syncing) {
        // paintEvent takes the disabled state as its cue to draw the ring; disabling also blocks a
        // second press during a run.
        setEnabled(false);
        setIcon(QIcon());
        setToolTip(kSyncing);
        if (!spin->isActive()) spin->start();
    } else {
        spin->stop();
        setEnabled(true);
        setIcon(MaterialIcons::icon(kSyncGlyph, Tone::Muted));
        setToolTip(!status.lastSyncedMs ? kTapToSync
                                        : QStringLiteral("Synced") +
                                              syncAgeText(m_clock->nowMs() - *status.lastSyncedMs) +
                                              QStringLiteral(" \u00b7 tap to sync now"));
    }
    setAccessibleName(toolTip());
    update();
}

void SyncButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (isEnabled()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colors().textMuted, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring((width() - kRing) / 2.0, (height() - kRing) / 2.0, kRing, kRing);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // minus makes the ring turn clockwise. With m_spin at 90 the arc starts at -1440, six o'clock,
    // and spans 4320, leaving a quarter open.
    painter.drawArc(ring.adjusted(1, 1, -1, -1), -m_spin * 16, 270 * 16);
}

void SyncButton::press() {
    if (!m_sync) return;
    Haptics::tap();
    detach(this, runSync(this, m_sync, m_snack));
}

}  // namespace ostrel
