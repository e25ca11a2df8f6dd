/*
 * Builds the device page once and then swaps its rows as new discovery results come in. Clicks go
 * straight to the callbacks in m_actions, so no sharing work happens here. showPeers switches
 * between the waiting view and the scrolling list, and the constructor leaves the waiting view up
 * until the first devices are given. m_shownPeers keeps the last list, so a repeated one leaves
 * the rows alone.
 */
#include "application/features/sharing/view/share_device_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "application/features/sharing/view/nearby_send_texts.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using namespace share_parts;

ShareDevicePicker::ShareDevicePicker(QWidget* owner, QVBoxLayout* column, Actions actions)
    : m_owner(owner), m_actions(std::move(actions)) {
    using Texts = NearbySendTexts;
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* header = new QHBoxLayout;
    header->addSpacing(32);
    header->addWidget(title(Texts::kTitle), 1);
    m_refreshButton = iconButton(share_glyph::kRefresh, Texts::kRefresh, Tone::Text, owner);
    header->addWidget(m_refreshButton);
    column->addLayout(header);
    m_looking = new QWidget;
    auto* lookingLayout = new QVBoxLayout(m_looking);
    lookingLayout->setContentsMargins(0, 16, 0, 16);
    lookingLayout->addWidget(spinner(), 0, Qt::AlignCenter);
    QLabel* looking = label(Texts::kLooking, type.bodyMedium.withTone(Tone::Muted));
    looking->setAlignment(Qt::AlignCenter);
    lookingLayout->addWidget(looking);
    column->addWidget(m_looking);
    m_listArea = new QScrollArea;
    m_listArea->setObjectName(QStringLiteral("devices"));
    m_listArea->setFrameShape(QFrame::NoFrame);
    m_listArea->setWidgetResizable(true);
    m_listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listArea->setMaximumHeight(kListMaxHeight);
    m_listArea->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    // The stretch stays the last item: showPeers inserts rows ahead of it, so a short list sits at
    // the top instead of spreading out.
    m_rows->addStretch();
    m_listArea->setWidget(rows);
    m_listArea->hide();
    column->addWidget(m_listArea);
    QLabel* noAttachments = label(Texts::kNoAttachments, type.bodySmall.withTone(Tone::Muted));
    noAttachments->setObjectName(QStringLiteral("noAttachments"));
    noAttachments->setWordWrap(true);
    column->addWidget(noAttachments);
    auto* divider = new QWidget;
    setRole(divider, WidgetRole::Divider);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    m_extract = roleButton(Texts::kExtract, int(WidgetRole::OutlinedButton), owner);
    m_extract->setIcon(MaterialIcons::icon(share_glyph::kLock, Tone::AccentText));
    column->addWidget(m_extract);
    QPushButton* cancel = roleButton(Texts::kCancel, int(WidgetRole::TextButton), owner);
    column->addWidget(cancel);
    column->addStretch();
    // All four actions must be set: they are called unchecked, and an empty std::function throws
    // std::bad_function_call.
    QObject::connect(m_refreshButton, &QToolButton::clicked, owner, [this] { m_actions.refresh(); });
    QObject::connect(m_extract, &QPushButton::clicked, owner, [this] { m_actions.extract(); });
    QObject::connect(cancel, &QPushButton::clicked, owner, [this] { m_actions.cancel(); });
}

// An equal list returns early, so the rows keep their keyboard focus when only other state
// changed. The comparison includes order: the same devices in another order rebuild the rows.
// m_peersShown lets the first call through even when it brings an empty list, which would equal
// the initial m_shownPeers.
void ShareDevicePicker::showPeers(const std::vector<FoundDevice>& peers) {
    if (m_peersShown && peers == m_shownPeers) return;
    m_peersShown = true;
    m_shownPeers = peers;
    for (ListRow* row : deviceRows()) dropWidget(row);
    int at = 0;
    for (const FoundDevice& device : peers) {
        const bool lan = device.transport == ShareTransport::lan;
        auto* row = new ListRow(lan ? share_glyph::kWifi : share_glyph::kBluetooth, QString::fromStdString(device.name),
                                lan ? NearbySendTexts::kWifi : NearbySendTexts::kBluetooth);
        row->setObjectName(QStringLiteral("device"));
        // The device is captured by value because the caller's vector may change or go away before
        // the row is clicked.
        QObject::connect(row, &ListRow::clicked, m_owner, [this, device] { m_actions.pick(device); });
        m_rows->insertWidget(at++, row);
    }
    m_looking->setVisible(peers.empty());
    m_listArea->setVisible(!peers.empty());
    // As tall as its rows, up to its cap; beyond that it scrolls.
    m_listArea->setMinimumHeight(std::min(kListMaxHeight, m_listArea->widget()->sizeHint().height()));
}

// Read back from the layout, so there is no second list to keep in step. The stretch has no
// widget, which makes the cast null and skips it.
QList<ListRow*> ShareDevicePicker::deviceRows() const {
    QList<ListRow*> rows;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = qobject_cast<ListRow*>(m_rows->itemAt(i)->widget())) rows << row;
    }
    return rows;
}

}  // namespace ostrel
