/*
 * Builds the two access sheets, one listing the profiles that may open an item and one listing the
 * items a profile may open. Both follow the same cycle: the constructor lays out a fixed frame,
 * and rebuild() throws the rows away and makes them again from the list object whenever that emits
 * changed(). A user's action goes to ProfilesManager and is started from the event loop, because a
 * rebuild deletes the very button or switch that was clicked. The rows show what the lists report,
 * not what was just asked for.
 */
#include "application/features/profiles/view/access_sheets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/profiles/controller/profile_lists.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/shared/glyph_view.h"
#include "application/shared/profile_icons.h"
#include "application/shared/profile_widgets.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kFolderGlyph = 0xE2C7;  // folder
constexpr char32_t kKeyGlyph = 0xE0DA;     // vpn_key

// Deletes row widgets at once, not through deleteLater(), so it must not run while a signal from
// one of those rows is still being delivered. takeAt(0) only unlinks an item and returns null once
// the layout is empty, which ends the loop.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item->layout();
        delete item;
    }
}

// The label has no parent yet; the layout it is added to provides one.
QLabel* text(const QString& value, const TextStyle& style) {
    auto* label = new QLabel(value);
    label->setWordWrap(true);
    OstrelTypography::apply(label, style);
    return label;
}

QWidget* spinnerRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new BusyRing(24), 0, Qt::AlignCenter);
    return row;
}

}  // namespace

ItemAccessSheet::ItemAccessSheet(std::shared_ptr<ProfilesManager> manager, ItemAccessLists* lists, QString itemName,
                                 std::string nodeId, QWidget* parent)
    : Sheet(parent), m_manager(std::move(manager)), m_lists(lists), m_nodeId(std::move(nodeId)) {
    setAccessibleName(kTitle);
    // As a child of the sheet, the list object is deleted with it, so the caller must not delete
    // it or share it with another sheet.
    m_lists->setParent(this);
    const OstrelTheme& theme = OstrelTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addWidget(text(kTitle, theme.text.titleLarge));
    layout->addWidget(text(QStringLiteral("Choose which profiles can open \"") + itemName + QStringLiteral("\"."),
                           theme.text.bodySmall.withTone(Tone::Muted)));
    m_body = new QVBoxLayout;
    m_body->setSpacing(4);
    layout->addLayout(m_body);
    m_notice = new QLabel;
    m_notice->setWordWrap(true);
    layout->addWidget(m_notice);
    layout->addStretch(1);
    connect(m_lists, &ItemAccessLists::changed, this, &ItemAccessSheet::rebuild);
    // The first call shows whatever the lists hold already, as changed() only announces later
    // updates. It needs m_body and m_notice, so it has to come after both are created.
    rebuild();
}

std::vector<std::pair<QString, bool>> ItemAccessSheet::rows() const { return m_rows; }

// isHidden() reflects the explicit setVisible() in rebuild(), so the text can be read even before
// the sheet itself is on screen.
QString ItemAccessSheet::notice() const { return m_notice->isHidden() ? QString() : m_notice->text(); }

void ItemAccessSheet::rebuild() {
    clear(m_body);
    m_rows.clear();
    const OstrelTheme& theme = OstrelTheme::current();
    const LoadedList<Profile> profiles = m_lists->profiles();
    const LoadedList<Profile> access = m_lists->access();
    QString notice;
    Tone tone = Tone::Muted;
    // Rows need both lists, so one that is still loading is enough for the spinner, and loading
    // takes precedence over an error.
    if (profiles.loading || access.loading) {
        m_body->addWidget(spinnerRow());
    } else if (profiles.error || access.error) {
        // At least one error is set in this branch; if both are, the one from the profile list is
        // shown.
        notice = profiles.error ? *profiles.error : *access.error;
        tone = Tone::Danger;
    } else {
        // Example: with profiles M (the master), A and B, and access for M and B, the rows are A
        // off and B on. M is skipped below, so a vault with only M ends with no rows and shows
        // kNoProfiles.
        std::set<std::string> granted;
        for (const Profile& profile : access.items) granted.insert(profile.id);
        for (const Profile& profile : profiles.items) {
            if (profile.isMaster) continue;
            const QString name = QString::fromStdString(profile.name);
            const bool on = granted.contains(profile.id);
            const bool busy = m_inProgress.contains(profile.id);
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 4, 0, 4);
            line->setSpacing(12);
            if (busy) {
                line->addWidget(new BusyRing(18));
            } else {
                line->addWidget(new ProfileAvatar(QString::fromStdString(profile.iconId), QString(), 18));
            }
            line->addWidget(text(name, theme.text.bodyLarge), 1);
            auto* toggle = new QCheckBox;
            toggle->setAccessibleName(name);
            // Set before the connect below: setChecked(true) emits toggled, and with the handler
            // attached every rebuild would ask for the access to be granted again.
            toggle->setChecked(on);
            toggle->setEnabled(!busy);
            // Copied for the handler, since `profile` refers into a local list that is gone once
            // rebuild() returns.
            const std::string id = profile.id;
            connect(toggle, &QCheckBox::toggled, this, [this, id](bool value) { this->toggle(id, value); });
            line->addWidget(toggle);
            m_body->addWidget(row);
            m_rows.emplace_back(name, on);
        }
        if (m_rows.empty()) notice = kNoProfiles;
    }
    // A load error or the empty-list text takes precedence. The failure stays in m_failure and
    // reappears on later rebuilds until the next toggle clears it.
    if (notice.isEmpty() && !m_failure.isEmpty()) {
        notice = m_failure;
        tone = Tone::Danger;
    }
    OstrelTypography::apply(m_notice, theme.text.bodySmall.withTone(tone));
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

void ItemAccessSheet::toggle(const std::string& profileId, bool on) {
    if (m_inProgress.contains(profileId)) return;
    // Marked now and not in the timer callback, so a second toggle of the same profile before the
    // callback runs is dropped. Other profiles can still be changed in the meantime.
    m_inProgress.insert(profileId);
    m_failure.clear();
    // The switch may be the sender, and the rows are built anew: start once its signal
    // has returned.
    QTimer::singleShot(0, this, [this, profileId, on] {
        // Shows the ring and disables the switch before the request starts. The switch goes by the
        // access list, so it may show the old value while the change runs.
        rebuild();
        detach(this, change(profileId, on));
    });
}

QCoro::Task<void> ItemAccessSheet::change(std::string profileId, bool on) {
    // The sheet can be closed during the wait, and this pointer then turns null. The manager is
    // copied as well, so that it stays alive for the request without the sheet.
    QPointer<QObject> self(this);
    std::shared_ptr<ProfilesManager> manager = m_manager;
    try {
        QCoro::Task<void> changing = on ? manager->grantNode(m_nodeId, profileId) : manager->revokeNode(m_nodeId, profileId);
        co_await std::move(changing);
    } catch (const std::exception& error) {
        // Said here: a person at a desktop never sees where unhandled errors go.
        if (self) m_failure = kChangeFailed + QString::fromUtf8(error.what());
    }
    // From here on members are used, so a destroyed sheet has to stop the coroutine first.
    if (!self) co_return;
    // Reached after success and failure alike. Without the erase the row would stay disabled, and
    // toggle() would ignore that profile from then on.
    m_inProgress.erase(profileId);
    rebuild();
}

SharedItemsSheet::SharedItemsSheet(std::shared_ptr<ProfilesManager> manager, SharedItemsList* items, Profile profile,
                                   QWidget* parent)
    : Sheet(parent), m_manager(std::move(manager)), m_items(items), m_profile(std::move(profile)) {
    setAccessibleName(kSubtitle);
    // The sheet owns the list object from here on, just as ItemAccessSheet owns its lists.
    m_items->setParent(this);
    const OstrelTheme& theme = OstrelTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new ProfileAvatar(QString::fromStdString(m_profile.iconId), QString(), 20));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(text(QString::fromStdString(m_profile.name), theme.text.titleLarge));
    names->addWidget(text(kSubtitle, theme.text.bodySmall.withTone(Tone::Muted)));
    header->addLayout(names, 1);
    layout->addLayout(header);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list take the width of the viewport, so long titles wrap instead of widening the
    // content.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    m_body = new QVBoxLayout(list);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(4);
    // The list already has its layout at this point, which QScrollArea requires before
    // setWidget(). The scroll area now owns the list.
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    m_notice = new QLabel;
    m_notice->setWordWrap(true);
    layout->addWidget(m_notice);
    connect(m_items, &SharedItemsList::changed, this, &SharedItemsSheet::rebuild);
    rebuild();
}

QString SharedItemsSheet::notice() const { return m_notice->isHidden() ? QString() : m_notice->text(); }

void SharedItemsSheet::rebuild() {
    clear(m_body);
    m_rows.clear();
    const OstrelTheme& theme = OstrelTheme::current();
    const LoadedList<SharedItem> items = m_items->items();
    QString notice;
    Tone tone = Tone::Muted;
    if (items.loading) {
        m_body->addWidget(spinnerRow());
    } else if (items.error) {
        notice = *items.error;
        tone = Tone::Danger;
    } else if (items.items.empty()) {
        notice = kNothingShared;
    } else {
        for (const SharedItem& item : items.items) {
            const QString title = QString::fromStdString(item.title);
            const QString path = QString::fromStdString(item.path);
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 4, 0, 4);
            line->setSpacing(12);
            // Folders get the folder glyph; any other node type gets the key.
            line->addWidget(new GlyphView(item.type == crypto::NodeType::folder ? kFolderGlyph : kKeyGlyph,
                                          Tone::Muted, 22));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(text(title, theme.text.bodyLarge));
            if (!path.isEmpty()) texts->addWidget(text(path, theme.text.bodySmall.withTone(Tone::Muted)));
            line->addLayout(texts, 1);
            auto* revokeButton = new QPushButton(kRevoke);
            // Every row has the same button text, so the title tells the buttons apart for a
            // screen reader: "Mail" gives "Revoke Mail".
            revokeButton->setAccessibleName(kRevoke + QStringLiteral(" ") + title);
            setRole(revokeButton, WidgetRole::TextButton);
            const std::string id = item.nodeId;
            connect(revokeButton, &QPushButton::clicked, this, [this, id] { revoke(id); });
            line->addWidget(revokeButton);
            m_body->addWidget(row);
            m_rows.emplace_back(title, path);
        }
    }
    // clear() removes the stretch along with the rows, so each rebuild adds it again to keep the
    // rows at the top.
    m_body->addStretch(1);
    OstrelTypography::apply(m_notice, theme.text.bodyMedium.withTone(tone));
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

void SharedItemsSheet::revoke(const std::string& nodeId) {
    // The list is built anew when the revoke lands: start once the button's click is over.
    QTimer::singleShot(0, this, [this, nodeId] { detach(this, m_manager->revokeNode(nodeId, m_profile.id)); });
}

// Finishes when the sheet is closed. The result is dropped because each switch acts at once and
// closing has nothing to confirm. `lists` passes to the sheet.
QCoro::Task<void> showItemAccessSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager,
                                      ItemAccessLists* lists, QString itemName, std::string nodeId) {
    QCoro::Task<std::optional<bool>> showing = showSheet<bool>(
        anchor, new ItemAccessSheet(std::move(manager), lists, std::move(itemName), std::move(nodeId)));
    co_await std::move(showing);
}

// Works like showItemAccessSheet(): `items` passes to the sheet, and revokes have been requested
// before it closes, so no result is returned.
QCoro::Task<void> showSharedItemsSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager,
                                       SharedItemsList* items, Profile profile) {
    QCoro::Task<std::optional<bool>> showing =
        showSheet<bool>(anchor, new SharedItemsSheet(std::move(manager), items, std::move(profile)));
    co_await std::move(showing);
}

}  // namespace ostrel
