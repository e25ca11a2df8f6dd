/*
 * Builds the list of a secret's recorded changes from the vault tree, and builds it anew after a
 * change in the tree, a toggle or a restore. rebuild() fetches the entries and makes a tile for
 * each; a tile that is open also holds a snapshot panel and a restore button. Which versions are
 * open and which values are revealed is kept in two sets on the screen, not in the widgets, so it
 * outlasts a rebuild. Plain values pass through short-lived strings and labels that are zeroed
 * once they are no longer needed.
 */
#include "application/features/secret/view/secret_history_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/core/log_categories.h"
#include "application/features/search/controller/search_index.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/controller/history_age.h"
#include "application/features/secret/controller/value_mask.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shared/copy_route.h"
#include "application/shared/secret_texts.h"
#include "application/shared/typed_text.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"
#include "crypto/common/wipe.h"
#include "domain/entities/secret_field.h"

namespace ostrel {

using domain::HistoryAction;

namespace {

// The switch has no default, so a compiler can warn when an action is added without a glyph. The
// return after it covers a value outside the enum.
char32_t actionGlyph(HistoryAction action) {
    switch (action) {
        case HistoryAction::created: return glyph::kAddCircle;
        case HistoryAction::edited: return glyph::kEdit;
        case HistoryAction::renamed: return glyph::kRename;
        case HistoryAction::moved: return glyph::kMove;
        case HistoryAction::copied: return glyph::kCopy;
        case HistoryAction::archived: return glyph::kArchive;
        case HistoryAction::restored: return glyph::kUnarchive;
    }
    return glyph::kEdit;
}

}  // namespace

// A value outside the enum gives an empty string, which leaves the heading of its tile without an
// action word.
QString SecretHistoryScreen::actionLabel(HistoryAction action) {
    switch (action) {
        case HistoryAction::created: return QStringLiteral("Created");
        case HistoryAction::edited: return QStringLiteral("Edited");
        case HistoryAction::renamed: return QStringLiteral("Renamed");
        case HistoryAction::moved: return QStringLiteral("Moved");
        case HistoryAction::copied: return QStringLiteral("Copied");
        case HistoryAction::archived: return QStringLiteral("Archived");
        case HistoryAction::restored: return QStringLiteral("Restored");
    }
    return {};
}

SecretHistoryScreen::SecretHistoryScreen(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("historyScreen"));
    // m_list has to exist before the first rebuild(), which clears it and takes its parent widget
    // for the new labels.
    m_list = pageColumn(this, QStringLiteral("History"));
    // With this as the context object, the connection ends with the screen, so a later change in
    // the tree cannot reach a deleted one.
    if (m_inputs.tree) connect(m_inputs.tree, &VaultTree::changed, this, [this] { rebuild(); });
    rebuild();
}

void SecretHistoryScreen::rebuild() {
    // Values shown before are zeroed as their labels go.
    for (QLabel* label : findChildren<QLabel*>()) SecretTexts::wipe(label);
    // The labels must be wiped before this, while they can still be found as children of the
    // screen.
    clearLayout(m_list);
    const OstrelTypography& type = OstrelTheme::current().text;
    // A tree that is gone gives an empty list, so the screen then shows the same message as a
    // secret without history.
    const std::vector<domain::HistoryEntry> entries =
        m_inputs.tree ? m_inputs.tree->edits().historyFor(m_inputs.nodeId) : std::vector<domain::HistoryEntry>{};
    if (entries.empty()) {
        QLabel* empty = textLabel(kEmpty, type.bodyMedium.withTone(Tone::Muted), m_list->parentWidget());
        empty->setAlignment(Qt::AlignCenter);
        m_list->addWidget(empty, 1);
        return;
    }
    QLabel* title = textLabel(m_inputs.title, type.titleMedium, m_list->parentWidget());
    title->setObjectName(QStringLiteral("historyTitle"));
    m_list->addWidget(title);
    // The position in the list is the identity of a tile: it names the widget and is the key under
    // which an open version and its revealed values are remembered.
    for (int i = 0; i < int(entries.size()); ++i) m_list->addWidget(tile(i, entries[std::size_t(i)]));
    m_list->addStretch();
}

QWidget* SecretHistoryScreen::tile(int index, const domain::HistoryEntry& entry) {
    const OstrelTypography& type = OstrelTheme::current().text;
    QWidget* parent = m_list->parentWidget();
    auto* tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("entry-%1").arg(index));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 6, 0, 6);
    auto* line = new QHBoxLayout();
    auto* icon = new QLabel(tile);
    icon->setPixmap(MaterialIcons::icon(actionGlyph(entry.action), Tone::Muted).pixmap(20, 20));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout();
    QString heading = actionLabel(entry.action);
    // The detail follows the action after a middle dot: renamed with the detail "Mail" reads
    // "Renamed · Mail".
    if (entry.detail) heading += QStringLiteral(" \u00b7 ") + QString::fromStdString(*entry.detail);
    QLabel* headingLabel = textLabel(heading, type.bodyMedium, tile);
    headingLabel->setObjectName(QStringLiteral("heading"));
    texts->addWidget(headingLabel);
    texts->addWidget(textLabel(QString::fromStdString(entry.profileLabel) + QStringLiteral(" \u00b7 ") +
                                     QString::fromStdString(entry.deviceName),
                                 type.bodySmall.withTone(Tone::Muted), tile));
    line->addLayout(texts, 1);
    // The injected clock wins when there is one; otherwise the age is counted from the system
    // time. It is worked out when the tile is built and stays as it is until the next rebuild.
    const std::int64_t now = m_inputs.clock ? m_inputs.clock->nowMs() : SystemClock().nowMs();
    QLabel* age = textLabel(historyAge(now, entry.at), type.bodySmall.withTone(Tone::Muted), tile);
    age->setObjectName(QStringLiteral("age"));
    line->addWidget(age);
    column->addLayout(line);
    // An entry without a name carries no version to look at, so its tile ends here, with neither
    // toggle nor restore button.
    if (!entry.name) return tile;

    const bool open = m_expanded.contains(index);
    QToolButton* toggle = iconButton(open ? glyph::kClose : glyph::kHistory,
                                     open ? QStringLiteral("Hide version") : QStringLiteral("Show version"), Tone::Muted,
                                     tile);
    line->addWidget(toggle);
    connect(toggle, &QToolButton::clicked, this, [this, index] {
        // erase() returns how many elements it removed: 1 means the version was open and is now
        // closed, 0 means it was closed and is opened by the insert.
        if (!m_expanded.erase(index)) m_expanded.insert(index);
        // The rebuild clears away the very button whose click is being handled, so it waits until
        // control is back in the event loop.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    });
    if (open) {
        column->addWidget(snapshot(index, entry));
        QPushButton* restoreButton = roleButton(QStringLiteral("Restore this version"), int(WidgetRole::OutlinedButton), tile);
        restoreButton->setIcon(MaterialIcons::icon(glyph::kRestore, Tone::AccentText));
        // The entry is captured by value, because the reference points into a vector that is gone
        // once rebuild() returns.
        connect(restoreButton, &QPushButton::clicked, this, [this, entry] { detach(this, restore(entry)); });
        column->addWidget(restoreButton, 0, Qt::AlignLeft);
    }
    return tile;
}

// Opening goes through the same set as the toggle, so the panel comes from the rebuild. The result
// is null when the position is past the end of the list or its entry has no name.
QWidget* SecretHistoryScreen::expand(int index) {
    m_expanded.insert(index);
    rebuild();
    return findChild<QWidget*>(QStringLiteral("snapshot-%1").arg(index));
}

QWidget* SecretHistoryScreen::snapshot(int index, const domain::HistoryEntry& entry) {
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* panel = new QFrame(m_list->parentWidget());
    panel->setObjectName(QStringLiteral("snapshot-%1").arg(index));
    setRole(panel, WidgetRole::Card);
    auto* rows = new QVBoxLayout(panel);
    // Which title the secret had in this version: a rename is a change worth seeing.
    QLabel* name = textLabel(QString::fromStdString(entry.name.value_or("")), type.titleSmall, panel);
    name->setObjectName(QStringLiteral("versionTitle"));
    name->setWordWrap(true);
    rows->addWidget(name);
    if (entry.description && !entry.description->empty()) {
        rows->addWidget(
            textLabel(QString::fromStdString(*entry.description), type.bodySmall.withTone(Tone::Muted), panel));
    }
    std::vector<domain::SecretField> fields;
    // Fields are read one at a time inside the loop, so one that cannot be parsed drops out by
    // itself and the others still appear.
    for (const crypto::SecureJson& map : entry.fields) {
        try {
            fields.push_back(domain::SecretField::fromJson(map));
        } catch (const std::exception&) {
            qCWarning(lcVault, "a field of a stored version could not be read; it is not shown");
        }
    }
    // This also appears when the version had fields but none of them could be read.
    if (fields.empty()) rows->addWidget(textLabel(kNoFields, type.bodySmall.withTone(Tone::Muted), panel));
    for (const domain::SecretField& field : fields) {
        auto* line = new QHBoxLayout();
        QLabel* label = textLabel(QString::fromStdString(fieldLabelOf(field)), type.bodySmall.withTone(Tone::Muted), panel);
        label->setFixedWidth(96);
        line->addWidget(label);
        std::string displayed = field.displayValue();
        QString display = QString::fromStdString(displayed);
        // The QString now holds its own copy, so the UTF-8 original is zeroed at once.
        crypto::wipe(displayed);
        // Old values are secrets as much as current ones: the masked preference holds here too.
        const bool shown = !m_inputs.masked || m_revealed.contains({index, field.id()});
        QLabel* value = new QLabel(panel);
        // Plain text before the value goes in: read as rich text, it would get a document.
        value->setTextFormat(Qt::PlainText);
        // An empty value shows a dash even when masked, since there is nothing to hide; otherwise
        // the label gets the plain text or its mask.
        value->setText(display.isEmpty() ? QStringLiteral("\u2014")
                                         : (shown ? display : maskValue(display, field.keyType())));
        // Emptiness is noted before the wipe below, because the decisions further down still need
        // it.
        const bool empty = display.isEmpty();
        // Zeroed when masked; shown, the label holds it and zeroes it as it goes.
        wipeTypedText(display);
        value->setObjectName(QString::fromStdString("value-" + field.id()));
        // The condition reads as "sensitive or masked": a field that is not sensitive is set in
        // monospace while masked and in the body font once shown.
        OstrelTypography::apply(value, field.keyType().sensitive || !shown ? OstrelTypography::mono() : type.bodyMedium);
        QWidget* shownValue = value;
        if (shown && !empty) {
            // Selectable, without a text document of Qt's that would keep copies of it.
            shownValue = SecretTexts::showSelectable(value);
            // An old value is copied like a current one: through the guard, stored form.
            // The field zeroes its value as it goes; the copy's text is made when asked for
            // and zeroed unless the guard still holds it.
            routeCopies(shownValue, [clipboard = m_inputs.clipboard, field] {
                if (!clipboard) return;
                QString stored = QString::fromStdString(field.value());
                clipboard->copy(stored);
                wipeTypedText(stored);
            });
        }
        line->addWidget(shownValue, 1);
        if (m_inputs.masked && !empty) {
            QToolButton* toggle = iconButton(shown ? glyph::kHide : glyph::kShow,
                                             shown ? QStringLiteral("Hide") : QStringLiteral("Show"), Tone::Muted, panel);
            // The key joins position and field id, so revealing field "a" in version 2 stores {2,
            // "a"} and leaves the same field in version 1 masked.
            const std::pair<int, std::string> key{index, field.id()};
            connect(toggle, &QToolButton::clicked, this, [this, key] {
                if (!m_revealed.erase(key)) m_revealed.insert(key);
                // Deferred for the same reason as in tile(): this toggle is itself replaced by the
                // rebuild.
                QTimer::singleShot(0, this, [this] { rebuild(); });
            });
            line->addWidget(toggle);
        }
        rows->addLayout(line);
    }
    return panel;
}

// The entry is taken by value so that it lives in the coroutine frame: the list may be rebuilt
// while the question is open.
QCoro::Task<void> SecretHistoryScreen::restore(domain::HistoryEntry entry) {
    QPointer<SecretHistoryScreen> self(this);
    QCoro::Task<bool> asking =
        ask(this, {.title = QStringLiteral("Restore this version?"),
                   .text = QStringLiteral("The secret is set back to how it was in this version. The current values "
                                          "are kept in the history, so this can be undone."),
                   .action = QStringLiteral("Restore")});
    const bool yes = co_await std::move(asking);
    // The screen may have been closed while the question was open, so self is tested before any
    // member is read; the tree can be gone as well.
    if (!yes || !self || !m_inputs.tree) co_return;
    try {
        QCoro::Task<void> restoring = m_inputs.tree->edits().restoreVersion(entry, m_inputs.nodeId, m_inputs.parentId);
        co_await std::move(restoring);
    } catch (const std::exception&) {
        if (self) showSnack(this, QStringLiteral("Could not restore this version."));
        co_return;
    }
    // Storing the version suspends too, so the screen is checked once more before its members are
    // touched.
    if (!self) co_return;
    // All versions are closed, so the list comes back collapsed after a restore.
    m_expanded.clear();
    rebuild();
    showSnack(this, kRestored);
}

}  // namespace ostrel
