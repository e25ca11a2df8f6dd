/*
 * Shows the account's linked devices as a list of cards and runs what their buttons ask for.
 * reload() fetches the peers and their last synced times, rebuild() turns them, together with the
 * live links and transfers, into looks, and each look goes to the card kept under that device's
 * fingerprint. Changes of link, transfer, connecting or removing state come back to rebuild(), so
 * the cards hold no state of the screen's own. The longer flows are coroutines that may outlive
 * the screen, so they test a QPointer after a wait before they touch a member again.
 */
#include "application/features/devices/view/devices_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/core/log_categories.h"
#include "application/features/devices/view/device_card.h"
#include "application/features/devices/view/devices_texts.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/obscured_field.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "common/current_failure.h"
#include "link/device_identity.h"

namespace ostrel {

namespace {

// A yes-or-no question in a small dialog; it says nothing secret.
QCoro::Task<bool> askToConfirm(QWidget* anchor, QString title, QString text) {
    // The strings are taken by value because the coroutine may be suspended long after its
    // caller's variables are gone. The callback completes its own copy of `answered`, and the
    // co_await below resumes with that reply.
    auto* dialog = new ConfirmDialog(title, DevicesScreen::kRemove, anchor);
    auto* label = new QLabel(text, dialog);
    label->setWordWrap(true);
    dialog->body()->addWidget(label);
    Completer<bool> answered;
    dialog->ask([answered](bool yes) mutable { answered.complete(yes); });
    co_return co_await answered;
}

// The removal password, in a sheet over the window (never in a dialog of its own).
class PasswordSheet final : public Sheet {
public:
    // Cancel only dismisses the sheet. Continue and the field's submitted signal both answer with
    // the typed text, so the Enter key and the button lead to the same result.
    explicit PasswordSheet(const QString& text) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 16);
        auto* title = new QLabel(QStringLiteral("Removal password"), this);
        OstrelTypography::apply(title, OstrelTheme::current().text.titleLarge);
        layout->addWidget(title);
        auto* body = new QLabel(text, this);
        body->setWordWrap(true);
        layout->addWidget(body);
        auto* field = new ObscuredField(QString(), QStringLiteral("Removal password"), true, this);
        field->lineEdit()->setAccessibleName(QStringLiteral("Removal password"));
        layout->addWidget(field);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        setRole(cancel, WidgetRole::TextButton);
        auto* go = new QPushButton(QStringLiteral("Continue"), this);
        setRole(go, WidgetRole::FilledButton);
        row->addWidget(cancel);
        row->addWidget(go);
        layout->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);
        connect(go, &QPushButton::clicked, this, [this, field] { answer(field->text()); });
        connect(field, &ObscuredField::submitted, this, [this](const QString& typed) { answer(typed); });
    }
};

}  // namespace

DevicesScreen::DevicesScreen(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs)) {
    setObjectName(QStringLiteral("devicesScreen"));
    // Filled in before anything else, since connectTo() and lookOf() use the timers and the clock
    // without a null check.
    if (!m_in.timers) m_in.timers = std::make_shared<QtTimers>();
    if (!m_in.clock) m_in.clock = std::make_shared<SystemClock>();
    // The removal steps hold this guard and not `this`. Once the screen is gone, confirm answers
    // no, askPassword gives no password, and the other two do nothing.
    QPointer<DevicesScreen> self(this);
    DeviceRemoval::Steps& steps = m_in.removal;
    if (!steps.confirm) {
        steps.confirm = [self](QString title, QString text) -> QCoro::Task<bool> {
            if (!self) co_return false;
            QCoro::Task<bool> asking = askToConfirm(self, std::move(title), std::move(text));
            co_return co_await std::move(asking);
        };
    }
    if (!steps.askPassword) {
        steps.askPassword = [self](QString text) -> QCoro::Task<std::optional<QString>> {
            if (!self) co_return std::nullopt;
            QCoro::Task<std::optional<QString>> showing = showSheet<QString>(self, new PasswordSheet(text));
            co_return co_await std::move(showing);
        };
    }
    if (!steps.snack) {
        steps.snack = [self](QString text) {
            if (self) showSnack(self, text);
        };
    }
    // lookOf() copies m_removing into every look, so while a removal runs the buttons of all cards
    // are disabled, not just those of the device being removed.
    steps.setRemoving = [self](bool removing) {
        if (!self) return;
        self->m_removing = removing;
        self->rebuild();
    };
    // Made only now, so that it receives the steps with the defaults above already in place.
    m_removal = std::make_unique<DeviceRemoval>(steps);

    QVBoxLayout* column = pageColumn(this, kTitle);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    QToolButton* history = iconButton(glyph::kHistory, kHistory, Tone::Accent, this);
    QToolButton* add = iconButton(glyph::kAdd, kAdd, Tone::Accent, this);
    bar->addWidget(history);
    bar->addWidget(add);
    column->addLayout(bar);
    connect(history, &QToolButton::clicked, this, [this] {
        if (m_in.openHistory) m_in.openHistory(this);
    });
    connect(add, &QToolButton::clicked, this, [this] {
        if (!m_in.addDevice) return;
        // The guard and the flow are parameters, not captures: a coroutine copies its parameters
        // into its own frame, while captures would die with this lambda when the click handler
        // returns. The reload afterwards brings in a device that was just added.
        auto adding = [](QPointer<DevicesScreen> self, QCoro::Task<void> flow) -> QCoro::Task<void> {
            co_await std::move(flow);
            if (self) {
                QCoro::Task<void> reloading = self->reload();
                co_await std::move(reloading);
            }
        };
        detach(this, adding(this, m_in.addDevice(this)));
    });

    // The pages must be added in the order of the Page enum, because rebuild() uses the enum value
    // as the index: Loading 0, Empty 1, List 2.
    m_stack = new QStackedWidget(this);
    auto* loading = new QProgressBar(m_stack);
    loading->setTextVisible(false);
    loading->setRange(0, 0);
    m_stack->addWidget(loading);
    QLabel* empty = textLabel(kNoDevices, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted), m_stack);
    empty->setWordWrap(true);
    empty->setAlignment(Qt::AlignCenter);
    empty->setAccessibleName(QStringLiteral("No linked devices"));
    m_stack->addWidget(empty);
    auto* list = new QWidget(m_stack);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last and holds the cards at the top; rebuild() inserts them at positions
    // from 0 up, in front of it.
    m_list->addStretch();
    m_stack->addWidget(list);
    column->addWidget(m_stack, 1);

    // A change of links may also call for a new list, so it goes through onLinks(). Transfer ticks
    // alter only what the cards show, and a rebuild is enough.
    if (m_in.links) connect(m_in.links.get(), &PeerLinkStatuses::changed, this, [this] { onLinks(); });
    if (m_in.media) connect(m_in.media.get(), &MediaSyncStatus::changed, this, [this] { rebuild(); });
    detach(this, reload());
}

DevicesScreen::~DevicesScreen() = default;

DevicesScreen::Page DevicesScreen::page() const {
    // m_peers has no value until the first reload() ends. Later reloads leave the old list on
    // display until the new one is ready, so Loading does not return.
    if (!m_peers) return Page::Loading;
    return m_peers->empty() ? Page::Empty : Page::List;
}

// The results are gathered in local variables and stored together at the end, so a rebuild() that
// runs during a wait sees the old peers with the old times, not a mixture.
QCoro::Task<void> DevicesScreen::reload() {
    QPointer<DevicesScreen> self(this);
    std::vector<link::Peer> peers;
    try {
        QCoro::Task<std::vector<link::Peer>> loading = m_in.loadPeers();
        peers = co_await std::move(loading);
    } catch (...) {
        qCWarning(lcDevices, "loading the linked devices failed: %s", currentFailure().c_str());
    }
    // The screen may have been destroyed during the wait, and from here on members are used.
    if (!self) co_return;
    std::map<std::string, std::int64_t> lastSynced;
    if (m_in.readHistory) {
        try {
            QCoro::Task<std::vector<HistoryEvent>> reading = m_in.readHistory();
            const std::vector<HistoryEvent> events = co_await std::move(reading);
            for (const HistoryEvent& event : events) {
                if (event.kind != HistoryKind::synced || !event.peerFingerprint) continue;
                // A fingerprint seen for the first time starts at 0. Taking the maximum makes the
                // order of the events irrelevant: times 500, 900 and 700 leave 900.
                std::int64_t& latest = lastSynced[*event.peerFingerprint];
                latest = std::max(latest, event.at);
            }
        } catch (...) {
            qCWarning(lcDevices, "reading when each device last synced failed: %s",
                      currentFailure().c_str());
        }
        if (!self) co_return;
    }
    devices::sortByName(peers);
    m_peers = std::move(peers);
    m_lastSynced = std::move(lastSynced);
    rebuild();
}

void DevicesScreen::onLinks() {
    // The awaited link is there, so the attempt is over and its time limit has nothing left to
    // end. A change that brings only other devices leaves the attempt running.
    if (m_connecting && m_in.links->state().contains(*m_connecting)) {
        m_connectTimer.reset();
        m_connecting.reset();
    }
    // The cards show the new links at once; the list itself (which reconciles the
    // directory, database reads and writes) is read again at most once at a time.
    rebuild();
    if (m_linkReloading) {
        m_linkReloadAgain = true;
        return;
    }
    detach(this, reloadForLinks());
}

QCoro::Task<void> DevicesScreen::reloadForLinks() {
    QPointer<DevicesScreen> self(this);
    m_linkReloading = true;
    do {
        // Cleared before the reload, not after it, so that a change arriving during the reload is
        // remembered. Three changes in that time set the same flag and cost one more pass, not
        // three.
        m_linkReloadAgain = false;
        QCoro::Task<void> reloading = reload();
        co_await std::move(reloading);
        // The loop condition reads a member, so a destroyed screen has to leave before it.
        if (!self) co_return;
    } while (m_linkReloadAgain);
    m_linkReloading = false;
}

QString DevicesScreen::subtitleOf(const std::optional<PeerLinkStatus>& link, bool mediaActive,
                                  std::optional<std::int64_t> lastSyncedMs, std::int64_t nowMs) {
    // The order of the tests is the order of importance. Without a link the last synced time is
    // all there is to tell; with one, movement hides a clock warning, and a clock warning hides
    // "In sync".
    if (!link) {
        if (!lastSyncedMs) return kNotConnected;
        return QStringLiteral("Last synced ") + devices::relativeShort(*lastSyncedMs, nowMs);
    }
    const QString label = QString::fromUtf8(labelOf(link->transport));
    if (link->syncing || mediaActive) return QStringLiteral("Syncing over ") + label + QStringLiteral("\u2026");
    if (link->ownClockOff) return QString::fromUtf8(kOwnClockOffMessage);
    if (link->clockAhead) return QString::fromUtf8(kClockAheadMessage);
    if (link->inSync) return QStringLiteral("In sync over ") + label;
    return QStringLiteral("Connected over ") + label;
}

void DevicesScreen::rebuild() {
    m_cards.clear();
    m_stack->setCurrentIndex(static_cast<int>(page()));
    // The old cards are set aside here. Each one still wanted is taken out of `previous` below,
    // and whatever remains at the end belongs to a device no longer listed.
    std::map<std::string, DeviceCard*> previous = std::exchange(m_cardsByPrint, {});
    if (m_peers) {
        int position = 0;
        for (const link::Peer& peer : *m_peers) {
            const DeviceCardLook look = lookOf(peer);
            m_cards.emplace_back(look.name, look.subtitle);
            DeviceCard* card = nullptr;
            // Cards are matched by fingerprint, because a name can change and two devices may
            // share one.
            if (const auto kept = previous.find(look.fingerprint); kept != previous.end()) {
                // The same card, updated in place: it stays open, and the button under the
                // pointer or with the keyboard focus stays where it is.
                card = kept->second;
                // Without this the last loop would drop the card that was just kept.
                previous.erase(kept);
                card->show(look);
            } else {
                // Made without a parent; insertWidget() below gives it to the list's widget, which
                // then owns it.
                card = new DeviceCard(look);
                // The device as listed when the button is pressed: its name may have
                // changed since the card was made.
                const std::string fingerprint = look.fingerprint;
                connect(card, &DeviceCard::connectRequested, this, [this, fingerprint] {
                    // A device that has left the list gives null, and the press does nothing.
                    // connectTo() takes the peer by value, since a reload may replace m_peers
                    // while it waits.
                    if (const link::Peer* listed = peerWith(fingerprint)) detach(this, connectTo(*listed));
                });
                connect(card, &DeviceCard::removeRequested, this, [this, fingerprint] {
                    if (const link::Peer* listed = peerWith(fingerprint)) detach(this, removeDevice(*listed));
                });
            }
            // A new card has index -1 and is always inserted; one already in place is not touched.
            // When A goes from A, B, C, B moves from 1 to 0 and C from 2 to 1, which leaves A
            // behind them to be dropped.
            if (m_list->indexOf(card) != position) m_list->insertWidget(position, card);
            m_cardsByPrint.emplace(look.fingerprint, card);
            ++position;
        }
    }
    // Devices no longer listed.
    for (auto& [fingerprint, card] : previous) dropWidget(card);
}

DeviceCardLook DevicesScreen::lookOf(const link::Peer& peer) const {
    DeviceCardLook look;
    look.name = QString::fromStdString(peer.name);
    look.fingerprint = link::DeviceIdentity::fingerprintOf(peer.publicKey);
    if (m_in.links) {
        const auto it = m_in.links->state().find(look.fingerprint);
        if (it != m_in.links->state().end()) look.link = it->second;
    }
    // Only the peer whose files are moving shows the transfer, with its own exchange's
    // figures.
    if (look.link && look.link->transferring && m_in.media) {
        std::optional<MediaSyncProgress> progress = m_in.media->forPeer(look.fingerprint);
        // Where forPeer() has nothing for this device, the general state stands in. The active()
        // test then keeps a finished or idle transfer out of the look.
        if (!progress) progress = m_in.media->state();
        if (progress && progress->active()) look.transfer = progress;
    }
    const auto synced = m_lastSynced.find(look.fingerprint);
    const std::optional<std::int64_t> lastSynced =
        synced == m_lastSynced.end() ? std::nullopt : std::optional<std::int64_t>(synced->second);
    look.subtitle = subtitleOf(look.link, look.transfer.has_value(), lastSynced, m_in.clock->nowMs());
    look.removing = m_removing;
    // An empty m_connecting equals no fingerprint, so without an attempt this is false for every
    // card.
    look.connecting = m_connecting == look.fingerprint;
    if (m_peers && devices::sharesName(*m_peers, peer)) look.note = kSameNamePrefix + QString::fromStdString(look.fingerprint);
    return look;
}

// The pointer leads into m_peers and holds only until the next reload() replaces that list, so it
// must not be kept across a wait.
const link::Peer* DevicesScreen::peerWith(const std::string& fingerprint) const {
    if (!m_peers) return nullptr;
    for (const link::Peer& peer : *m_peers) {
        if (link::DeviceIdentity::fingerprintOf(peer.publicKey) == fingerprint) return &peer;
    }
    return nullptr;
}

DeviceCard* DevicesScreen::card(const std::string& fingerprint) const {
    const auto it = m_cardsByPrint.find(fingerprint);
    return it == m_cardsByPrint.end() ? nullptr : it->second;
}

// One attempt is remembered at a time: a second call moves the connecting state to its own device.
// The state ends when onLinks() sees the device's link or when kConnectLimit runs out, not when
// syncNow() completes.
QCoro::Task<void> DevicesScreen::connectTo(link::Peer peer) {
    QPointer<DevicesScreen> self(this);
    m_connecting = link::DeviceIdentity::fingerprintOf(peer.publicKey);
    // Shows the connecting state before the sync starts, so the button is already disabled while
    // it runs.
    rebuild();
    m_connectTimer = m_in.timers->once(kConnectLimit, [self] {
        if (!self) return;
        self->m_connecting.reset();
        self->rebuild();
    });
    if (!m_in.syncNow) co_return;
    try {
        QCoro::Task<void> syncing = m_in.syncNow();
        co_await std::move(syncing);
    } catch (...) {
        // Nothing of the screen is used after the wait, which is why `self` is not tested here.
        qCWarning(lcSync, "syncing from the devices screen failed: %s", currentFailure().c_str());
    }
}

QCoro::Task<void> DevicesScreen::removeDevice(link::Peer peer) {
    QPointer<DevicesScreen> self(this);
    // Of two devices of one name, the owner tells by the fingerprint which one goes.
    std::optional<QString> which;
    // With a name of its own the device needs no further mark, and `which` stays empty.
    if (m_peers && devices::sharesName(*m_peers, peer)) {
        which = QStringLiteral("Fingerprint ") + QString::fromStdString(link::DeviceIdentity::fingerprintOf(peer.publicKey));
    }
    QCoro::Task<bool> removing = m_removal->remove(peer, which);
    const bool removed = co_await std::move(removing);
    // A removal that did not go through leaves the list as it is, without a reload.
    if (self && removed) {
        QCoro::Task<void> reloading = reload();
        co_await std::move(reloading);
    }
}

std::vector<std::pair<QString, QString>> DevicesScreen::cards() const { return m_cards; }

}  // namespace ostrel
