/*
 * Draws one linked device as a tile: a head with icon, texts and an arrow button, above a folding
 * body with the fingerprint, progress, buttons and hints. The constructor makes the widgets once
 * and ends in show(), which the owner calls again for each new look. show() compares that look
 * with the last one and leaves the widgets alone when the two are equal. The subtitle and note
 * arrive ready-made in the look, and presses on the two buttons leave as signals for the owner to
 * act on.
 */
#include "application/features/devices/view/device_card.h"

#include <cmath>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/features/devices/view/devices_screen.h"
#include "application/features/devices/view/devices_texts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Code points in the icon font. show() draws one of them as the text of m_icon, and the action
// button takes kSync or kWifiFind as its icon.
constexpr char32_t kLinkOff = 0xE16F, kSync = 0xE627, kCheckCircle = 0xE86C, kBluetooth = 0xE1A7, kWifi = 0xE63E,
                   kWifiFind = 0xEB31;

// A maximum of 0 makes the range 0 to 0, which Qt shows as a busy bar without a figure. The
// syncing and looking blocks use that; the transfer bar counts to 1000.
QProgressBar* bar(int maximum, QWidget* parent) {
    auto* progress = new QProgressBar(parent);
    progress->setTextVisible(false);
    progress->setRange(0, maximum);
    return progress;
}

// Only a text that differs is set again: setting a label's text relays its layout out.
void setText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

}  // namespace

DeviceCard::DeviceCard(const DeviceCardLook& look, QWidget* parent) : QFrame(parent) {
    const OstrelTheme& theme = OstrelTheme::current();
    setRole(this, WidgetRole::Card);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    // The state's icon is drawn from the icon font in a tone of the theme, so that it
    // follows a change of theme; a screen reader hears the subtitle instead.
    m_icon = textLabel(QString(), theme.text.bodyMedium, this);
    m_icon->setFont(MaterialIcons::font(24));
    // A fixed width keeps the title from shifting sideways when show() swaps one glyph for
    // another.
    m_icon->setFixedWidth(28);
    head->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    m_title = textLabel(QString(), theme.text.titleMedium, this);
    texts->addWidget(m_title);
    m_subtitle = textLabel(QString(), theme.text.bodyMedium, this);
    texts->addWidget(m_subtitle);
    m_note = textLabel(QString(), theme.text.bodySmall.withTone(Tone::Danger), this);
    m_note->setWordWrap(true);
    m_note->hide();
    texts->addWidget(m_note);
    head->addLayout(texts, 1);
    m_expand = new QToolButton(this);
    // The checked state is the one record of whether the card is open: isExpanded() reads it and
    // setExpanded() writes it.
    m_expand->setCheckable(true);
    m_expand->setText(QStringLiteral("\u25BE"));
    head->addWidget(m_expand);
    layout->addLayout(head);

    // The parts inside have their own visibility, which show() may set while the body is folded;
    // Qt keeps it and applies it when the body opens.
    m_details = new QWidget(this);
    auto* body = new QVBoxLayout(m_details);
    body->setContentsMargins(0, 0, 0, 0);
    m_fingerprint = textLabel(QString(), theme.text.bodyMedium, m_details);
    m_fingerprint->setFont(QFont(QStringLiteral("monospace")));
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_fingerprint);

    m_transfer = new QWidget(m_details);
    auto* transfer = new QVBoxLayout(m_transfer);
    transfer->setContentsMargins(0, 0, 0, 0);
    m_transferHead = textLabel(QString(), theme.text.bodyMedium, m_transfer);
    transfer->addWidget(m_transferHead);
    m_transferBar = bar(1000, m_transfer);
    transfer->addWidget(m_transferBar);
    m_transferSize = textLabel(QString(), theme.text.bodySmall, m_transfer);
    transfer->addWidget(m_transferSize);
    body->addWidget(m_transfer);

    m_syncing = new QWidget(m_details);
    auto* syncing = new QVBoxLayout(m_syncing);
    syncing->setContentsMargins(0, 0, 0, 0);
    syncing->addWidget(textLabel(QStringLiteral("Syncing\u2026"), theme.text.bodyMedium, m_syncing));
    syncing->addWidget(bar(0, m_syncing));
    body->addWidget(m_syncing);

    auto* actions = new QHBoxLayout;
    m_inSync = textLabel(DevicesScreen::kInSync, theme.text.bodyMedium.withTone(Tone::Accent), m_details);
    actions->addWidget(m_inSync);
    m_action = new QPushButton(m_details);
    setRole(m_action, WidgetRole::OutlinedButton);
    actions->addWidget(m_action);
    actions->addStretch();
    m_remove = new QPushButton(DevicesScreen::kRemove, m_details);
    m_remove->setIcon(MaterialIcons::icon(glyph::kDelete, Tone::Danger));
    setRole(m_remove, WidgetRole::TextButton);
    actions->addWidget(m_remove);
    body->addLayout(actions);

    m_looking = new QWidget(m_details);
    auto* looking = new QVBoxLayout(m_looking);
    looking->setContentsMargins(0, 0, 0, 0);
    looking->addWidget(textLabel(DevicesScreen::kLooking, theme.text.bodySmall, m_looking));
    looking->addWidget(bar(0, m_looking));
    body->addWidget(m_looking);
    m_hint = textLabel(DevicesScreen::kConnectHint, theme.text.bodySmall.withTone(Tone::Muted), m_details);
    m_hint->setWordWrap(true);
    body->addWidget(m_hint);
    // Matches the unchecked arrow button. toggled fires only on a change, so the starting state
    // has to be set by hand.
    m_details->setVisible(false);
    layout->addWidget(m_details);

    // setExpanded() comes through here too, since setChecked() emits toggled when the state
    // changes.
    connect(m_expand, &QToolButton::toggled, m_details, &QWidget::setVisible);
    connect(m_action, &QPushButton::clicked, this, &DeviceCard::connectRequested);
    connect(m_remove, &QPushButton::clicked, this, &DeviceCard::removeRequested);

    show(look);
}

bool DeviceCard::isExpanded() const { return m_expand->isChecked(); }

void DeviceCard::setExpanded(bool expanded) { m_expand->setChecked(expanded); }

void DeviceCard::show(const DeviceCardLook& look) {
    // m_shown is needed beside the comparison: a first look equal to a default DeviceCardLook
    // would otherwise return here, with the labels never filled.
    if (m_shown && look == m_look) return;
    // exchange() hands back the old value, so `first` is true in the first full pass alone, and
    // `before` keeps the replaced look for the comparisons below.
    const bool first = !std::exchange(m_shown, true);
    const DeviceCardLook before = std::exchange(m_look, look);
    const std::optional<PeerLinkStatus>& link = look.link;
    const bool mediaActive = look.transfer && look.transfer->active();

    // The buttons' accessible names carry the device's name, because a screen reader would
    // otherwise read the same words on every card.
    if (first || look.name != before.name) {
        setText(m_title, look.name);
        setAccessibleName(look.name);
        m_expand->setAccessibleName(QStringLiteral("Details of ") + look.name);
        m_remove->setAccessibleName(DevicesScreen::kRemove + " " + look.name);
    }
    if (first || look.fingerprint != before.fingerprint) {
        setText(m_fingerprint, QStringLiteral("Fingerprint: ") + QString::fromStdString(look.fingerprint));
    }

    // The first match wins: without a link the icon is kLinkOff, then movement beats being in
    // sync, and the transport shows only when neither holds. A link that is in sync while files
    // move gets kSync.
    char32_t icon = kLinkOff;
    if (link) {
        if (link->syncing || mediaActive) {
            icon = kSync;
        } else if (link->inSync) {
            icon = kCheckCircle;
        } else {
            icon = link->transport == SyncTransportKind::bluetooth ? kBluetooth : kWifi;
        }
    }
    setText(m_icon, QString::fromUcs4(&icon, 1));
    setTone(m_icon, link ? Tone::Accent : Tone::Muted);
    m_icon->setAccessibleName(look.subtitle);
    setText(m_subtitle, look.subtitle);
    setTone(m_subtitle, link ? Tone::Accent : Tone::Muted);
    setText(m_note, look.note.value_or(QString()));
    m_note->setVisible(look.note.has_value());

    m_transfer->setVisible(mediaActive);
    if (mediaActive) {
        const MediaSyncProgress& progress = *look.transfer;
        const double fraction = progress.fraction();
        // The label rounds and the bar cuts off: a fraction of 0.4567 reads 46% and sets the bar
        // to 456 of 1000.
        setText(m_transferHead, DevicesScreen::kTransferring + "  " + QString::number(std::lround(fraction * 100)) + "%");
        m_transferBar->setValue(static_cast<int>(fraction * 1000));
        // Both directions are added into one figure: 1 MB sent of 3 and 2 MB received of 5 read
        // "3.0 MB of 8.0 MB".
        setText(m_transferSize, devices::transferSize(progress.bytesSent + progress.bytesReceived) + " of " +
                                    devices::transferSize(progress.bytesToSend + progress.bytesToReceive) +
                                    devices::includesSuffix(progress.label));
    }
    // A running transfer takes the place of the busy bar, so the two blocks never show together.
    m_syncing->setVisible(!mediaActive && link && link->syncing);

    const bool inSync = link && link->inSync;
    m_inSync->setVisible(inSync);
    m_action->setVisible(!inSync);
    const QString action = link ? DevicesScreen::kSyncNow : (look.connecting ? DevicesScreen::kConnecting : DevicesScreen::kConnect);
    // The text alone tells when the icon must change too: the icon depends on whether there is a
    // link, and gaining or losing the link always changes the text.
    if (first || m_action->text() != action) {
        m_action->setText(action);
        m_action->setAccessibleName(action);
        m_action->setIcon(MaterialIcons::icon(link ? kSync : kWifiFind, Tone::Accent));
    }
    // A removal blocks both buttons, while an attempt to connect still lets the device be removed.
    m_action->setEnabled(!look.removing && !look.connecting);
    m_remove->setEnabled(!look.removing);
    // With a link neither of these shows; without one, the looking block and the hint take turns.
    m_looking->setVisible(!link && look.connecting);
    m_hint->setVisible(!link && !look.connecting);
}

}  // namespace ostrel
