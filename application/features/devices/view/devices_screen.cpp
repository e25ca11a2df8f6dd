#include "application/features/devices/view/devices_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/core/log_categories.h"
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

constexpr char32_t kLinkOff = 0xE16F, kSync = 0xE627, kCheckCircle = 0xE86C, kBluetooth = 0xE1A7, kWifi = 0xE63E,
                   kWifiFind = 0xEB31;

QLabel* iconLabel(char32_t icon, Tone tone, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(MaterialIcons::icon(icon, tone).pixmap(24, 24));
    return label;
}

// A yes-or-no question in a small dialog; it says nothing secret.
QCoro::Task<bool> askToConfirm(QWidget* anchor, QString title, QString text) {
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
    if (!m_in.timers) m_in.timers = SyncTimers::real();
    if (!m_in.clock) m_in.clock = std::make_shared<SystemClock>();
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
    steps.setRemoving = [self](bool removing) {
        if (!self) return;
        self->m_removing = removing;
        self->rebuild();
    };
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
        auto adding = [](QPointer<DevicesScreen> self, QCoro::Task<void> flow) -> QCoro::Task<void> {
            co_await std::move(flow);
            if (self) {
                QCoro::Task<void> reloading = self->reload();
                co_await std::move(reloading);
            }
        };
        detach(this, adding(this, m_in.addDevice(this)));
    });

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
    m_stack->addWidget(list);
    column->addWidget(m_stack, 1);

    if (m_in.links) connect(m_in.links.get(), &PeerLinkStatuses::changed, this, [this] { onLinks(); });
    if (m_in.media) connect(m_in.media.get(), &MediaSyncStatus::changed, this, [this] { rebuild(); });
    detach(this, reload());
}

DevicesScreen::~DevicesScreen() = default;

DevicesScreen::Page DevicesScreen::page() const {
    if (!m_peers) return Page::Loading;
    return m_peers->empty() ? Page::Empty : Page::List;
}

QCoro::Task<void> DevicesScreen::reload() {
    QPointer<DevicesScreen> self(this);
    std::vector<link::Peer> peers;
    try {
        QCoro::Task<std::vector<link::Peer>> loading = m_in.loadPeers();
        peers = co_await std::move(loading);
    } catch (...) {
        qCWarning(lcDevices, "loading the linked devices failed: %s", currentFailure().c_str());
    }
    if (!self) co_return;
    std::map<std::string, std::int64_t> lastSynced;
    if (m_in.readHistory) {
        try {
            QCoro::Task<std::vector<HistoryEvent>> reading = m_in.readHistory();
            const std::vector<HistoryEvent> events = co_await std::move(reading);
            for (const HistoryEvent& event : events) {
                if (event.kind != HistoryKind::synced || !event.peerFingerprint) continue;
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
        m_linkReloadAgain = false;
        QCoro::Task<void> reloading = reload();
        co_await std::move(reloading);
        if (!self) co_return;
    } while (m_linkReloadAgain);
    m_linkReloading = false;
}

QString DevicesScreen::subtitleOf(const std::optional<PeerLinkStatus>& link, bool mediaActive,
                                  std::optional<std::int64_t> lastSyncedMs, std::int64_t nowMs) {
    if (!link) {
        if (!lastSyncedMs) return kNotConnected;
        return QStringLiteral("Last synced ") + devices::relativeShort(*lastSyncedMs, nowMs);
    }
    const QString label = QString::fromUtf8(labelOf(link->transport));
    if (link->syncing || mediaActive) return QStringLiteral("Syncing over ") + label + QStringLiteral("\u2026");
    if (link->clockAhead) return QString::fromUtf8(kClockAheadMessage);
    if (link->inSync) return QStringLiteral("In sync over ") + label;
    return QStringLiteral("Connected over ") + label;
}

void DevicesScreen::rebuild() {
    m_cards.clear();
    clearLayout(m_list);
    m_stack->setCurrentIndex(static_cast<int>(page()));
    if (!m_peers) return;
    for (const link::Peer& peer : *m_peers) m_list->addWidget(cardFor(peer));
    m_list->addStretch();
}

QWidget* DevicesScreen::cardFor(const link::Peer& peer) {
    const OstrelTheme& theme = OstrelTheme::current();
    const std::string fingerprint = link::DeviceIdentity::fingerprintOf(peer.publicKey);
    std::optional<PeerLinkStatus> link;
    if (m_in.links) {
        const auto it = m_in.links->state().find(fingerprint);
        if (it != m_in.links->state().end()) link = it->second;
    }
    // Only the peer whose files are moving shows the transfer, with its own exchange's
    // figures.
    std::optional<MediaSyncProgress> progress;
    if (link && link->transferring && m_in.media) {
        progress = m_in.media->forPeer(fingerprint);
        if (!progress) progress = m_in.media->state();
    }
    const bool mediaActive = progress && progress->active();
    const auto synced = m_lastSynced.find(fingerprint);
    const std::optional<std::int64_t> lastSynced =
        synced == m_lastSynced.end() ? std::nullopt : std::optional<std::int64_t>(synced->second);
    const bool connecting = m_connecting == fingerprint;

    auto* card = new QFrame;
    setRole(card, WidgetRole::Card);
    card->setAccessibleName(QString::fromStdString(peer.name));
    auto* layout = new QVBoxLayout(card);
    auto* head = new QHBoxLayout;
    char32_t icon = kLinkOff;
    Tone tone = Tone::Muted;
    if (link) {
        tone = Tone::Accent;
        if (link->syncing || mediaActive) {
            icon = kSync;
        } else if (link->inSync) {
            icon = kCheckCircle;
        } else {
            icon = link->transport == SyncTransportKind::bluetooth ? kBluetooth : kWifi;
        }
    }
    head->addWidget(iconLabel(icon, tone, card));
    auto* texts = new QVBoxLayout;
    texts->addWidget(textLabel(QString::fromStdString(peer.name), theme.text.titleMedium, card));
    const QString subtitle = subtitleOf(link, mediaActive, lastSynced, m_in.clock->nowMs());
    texts->addWidget(textLabel(subtitle, theme.text.bodyMedium.withTone(link ? Tone::Accent : Tone::Muted), card));
    head->addLayout(texts, 1);
    auto* expand = new QToolButton(card);
    expand->setCheckable(true);
    expand->setText(QStringLiteral("\u25BE"));
    expand->setAccessibleName(QStringLiteral("Details of ") + QString::fromStdString(peer.name));
    head->addWidget(expand);
    layout->addLayout(head);
    m_cards.emplace_back(QString::fromStdString(peer.name), subtitle);

    auto* details = new QWidget(card);
    auto* body = new QVBoxLayout(details);
    body->setContentsMargins(0, 0, 0, 0);
    QLabel* print = textLabel(QStringLiteral("Fingerprint: ") + QString::fromStdString(fingerprint),
                              theme.text.bodyMedium, details);
    print->setFont(QFont(QStringLiteral("monospace")));
    body->addWidget(print);
    if (mediaActive) {
        const double fraction = progress->fraction();
        body->addWidget(textLabel(kTransferring + "  " + QString::number(std::lround(fraction * 100)) + "%",
                                  theme.text.bodyMedium, details));
        auto* bar = new QProgressBar(details);
        bar->setTextVisible(false);
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(fraction * 1000));
        body->addWidget(bar);
        body->addWidget(textLabel(devices::transferSize(progress->bytesSent + progress->bytesReceived) + " of " +
                                      devices::transferSize(progress->bytesToSend + progress->bytesToReceive) +
                                      devices::includesSuffix(progress->label),
                                  theme.text.bodySmall, details));
    } else if (link && link->syncing) {
        body->addWidget(textLabel(QStringLiteral("Syncing\u2026"), theme.text.bodyMedium, details));
        auto* bar = new QProgressBar(details);
        bar->setTextVisible(false);
        bar->setRange(0, 0);
        body->addWidget(bar);
    }
    auto* actions = new QHBoxLayout;
    if (link && link->inSync) {
        actions->addWidget(textLabel(kInSync, theme.text.bodyMedium.withTone(Tone::Accent), details));
    } else {
        auto* action = new QPushButton(link ? kSyncNow : (connecting ? kConnecting : kConnect), details);
        action->setIcon(MaterialIcons::icon(link ? kSync : kWifiFind, Tone::Accent));
        action->setEnabled(!m_removing && !connecting);
        setRole(action, WidgetRole::OutlinedButton);
        connect(action, &QPushButton::clicked, this, [this, peer] { detach(this, connectTo(peer)); });
        actions->addWidget(action);
    }
    actions->addStretch();
    auto* remove = new QPushButton(kRemove, details);
    remove->setAccessibleName(kRemove + " " + QString::fromStdString(peer.name));
    remove->setIcon(MaterialIcons::icon(glyph::kDelete, Tone::Danger));
    remove->setEnabled(!m_removing);
    setRole(remove, WidgetRole::TextButton);
    connect(remove, &QPushButton::clicked, this, [this, peer] { detach(this, removeDevice(peer)); });
    actions->addWidget(remove);
    body->addLayout(actions);
    if (!link) {
        if (connecting) {
            body->addWidget(textLabel(kLooking, theme.text.bodySmall, details));
            auto* bar = new QProgressBar(details);
            bar->setTextVisible(false);
            bar->setRange(0, 0);
            body->addWidget(bar);
        } else {
            QLabel* hint = textLabel(kConnectHint, theme.text.bodySmall.withTone(Tone::Muted), details);
            hint->setWordWrap(true);
            body->addWidget(hint);
        }
    }
    details->setVisible(false);
    connect(expand, &QToolButton::toggled, details, &QWidget::setVisible);
    layout->addWidget(details);
    return card;
}

QCoro::Task<void> DevicesScreen::connectTo(const link::Peer& peer) {
    QPointer<DevicesScreen> self(this);
    m_connecting = link::DeviceIdentity::fingerprintOf(peer.publicKey);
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
        qCWarning(lcSync, "syncing from the devices screen failed: %s", currentFailure().c_str());
    }
}

QCoro::Task<void> DevicesScreen::removeDevice(const link::Peer& peer) {
    QPointer<DevicesScreen> self(this);
    QCoro::Task<bool> removing = m_removal->remove(peer);
    const bool removed = co_await std::move(removing);
    if (self && removed) {
        QCoro::Task<void> reloading = reload();
        co_await std::move(reloading);
    }
}

std::vector<std::pair<QString, QString>> DevicesScreen::cards() const { return m_cards; }

}  // namespace ostrel
