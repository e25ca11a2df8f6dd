/*
 * Builds the widgets for one secret from the vault tree and builds them afresh whenever the tree,
 * the masking preference or the master flag changes. What has to outlive a rebuild is therefore
 * kept outside the rows: the inputs, and a map from field id to the user's own show or hide
 * choice. Changes to the secret do not touch the widgets; they go to the tree's edits(), and the
 * view follows when the tree signals a change. Clear values are wiped from the labels before those
 * are dropped. Dialogs, the history page and saves run as coroutines started through detach().
 */
#include "application/features/secret/view/secret_details_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/data/media/media_not_included.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/search/controller/search_index.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/controller/field_chips.h"
#include "application/features/secret/controller/value_mask.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/secret/view/secret_history_screen.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shared/copy_route.h"
#include "application/shared/secret_texts.h"
#include "application/shared/typed_text.h"
#include "crypto/common/wipe.h"
#include "application/shared/haptics.h"
#include "application/shared/linked_note.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {

// Fixed width in pixels of the name column in fieldRow(), so the values of all text fields start
// at the same place; a longer name wraps.
constexpr int kLabelWidth = 104;
// Milliseconds the copy button keeps its check mark, counted from the latest copy.
constexpr int kCheckMs = 1100;

// Picks the font of a clear value: sensitive types and numbers get fixed-width characters. Masked
// values get them too, but fieldRow() decides that without asking here.
bool monospaced(const domain::SecretKeyType& type) {
    return type.sensitive || type.input == domain::KeyInput::number;
}

}  // namespace

SecretDetailsView::SecretDetailsView(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("secretDetails"));
    if (!m_inputs.services.attachments) m_inputs.services.attachments = std::make_shared<NoAttachments>();
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(8);
    if (m_inputs.tree) connect(m_inputs.tree, &VaultTree::changed, this, [this] { rebuild(); });
    if (const auto& media = m_inputs.services.mediaSync) {
        // The count is read before the first report comes in, so files that landed before this
        // view existed do not make onMediaSync() reload its rows.
        m_mediaLandings = media->landings();
        connect(media.get(), &MediaSyncStatus::changed, this, [this] { onMediaSync(); });
    }
    rebuild();
}

void SecretDetailsView::onMediaSync() {
    // Only rows still waiting for their file look again, and only once one has landed:
    // the reports of one transfer come many times a second.
    const int landings = m_inputs.services.mediaSync->landings();
    // exchange() stores the new count and hands back the old one in a single step. With 3 stored,
    // a report that still says 3 ends here, while one that says 4 stores 4 and goes on to the
    // rows.
    if (std::exchange(m_mediaLandings, landings) == landings) return;
    for (MediaDetailRow* row : findChildren<MediaDetailRow*>()) {
        if (row->awaitsSync()) row->reload();
    }
}

void SecretDetailsView::setMasked(bool masked) {
    if (masked == m_inputs.masked) return;
    m_inputs.masked = masked;
    // The choices made field by field win over the preference in revealed(), so they have to go or
    // some values would ignore the change.
    m_revealed.clear();
    rebuild();
}

void SecretDetailsView::setMaster(bool master) {
    m_inputs.isMaster = master;
    // The master flag decides whether "Manage access" can appear and which way a delete takes, so
    // the actions bar is built again with the rest.
    rebuild();
}

// The user's own choice for the field comes first, then the preference. With masking on and no
// entry the answer is false; after one click on "Show" the entry is true and wins. With masking
// off and no entry it is true.
bool SecretDetailsView::revealed(const std::string& fieldId) const {
    auto it = m_revealed.find(fieldId);
    return it == m_revealed.end() ? !m_inputs.masked : it->second;
}

// The wipe has to sit in this destructor's body: QWidget's own destructor deletes the child labels
// afterwards, and by then their text could no longer be reached from here.
SecretDetailsView::~SecretDetailsView() { wipeShownValues(); }

void SecretDetailsView::wipeShownValues() {
    // findChildren() searches the whole subtree, so field names, the description and labels inside
    // media rows are wiped along with the values. Call this only when the labels are about to go,
    // as their text is lost.
    for (QLabel* label : findChildren<QLabel*>()) SecretTexts::wipe(label);
}

void SecretDetailsView::rebuild() {
    // Wiping comes before clearLayout(), while the old labels are still children of this view and
    // can be found.
    wipeShownValues();
    clearLayout(m_layout);
    // The shared pointer keeps this node alive to the end of the method, even if the tree replaces
    // it meanwhile. Without a tree or an opened node the view hides itself, and a later change of
    // the tree can bring it back.
    std::shared_ptr<const OpenNode> node = m_inputs.tree ? m_inputs.tree->opened(m_inputs.nodeId) : nullptr;
    setVisible(node != nullptr);
    if (!node) return;
    const OstrelTypography& type = OstrelTheme::current().text;

    if (m_inputs.services.linkedPaths) {
        const std::vector<std::string> paths = m_inputs.services.linkedPaths(m_inputs.nodeId);
        // One path means the secret lives in a single place and there is nothing to tell; the note
        // appears from two paths on.
        if (paths.size() > 1) {
            QStringList list;
            for (const std::string& path : paths) list << QString::fromStdString(path);
            m_layout->addWidget(new LinkedNote(list, this));
        }
    }
    if (node->payload->description && !node->payload->description->empty()) {
        QLabel* description =
            textLabel(QString::fromStdString(*node->payload->description), type.bodyMedium.withTone(Tone::Muted), this);
        description->setWordWrap(true);
        m_layout->addWidget(description);
    }
    std::vector<domain::SecretField> fields;
    // Reading the fields may throw. The list then stays empty, and the description above and the
    // actions below are still shown.
    try {
        fields = node->fields();
    } catch (const std::exception&) {
        qCWarning(lcVault, "the fields of a secret could not be read; none are shown");
    }
    if (fields.empty()) {
        m_layout->addWidget(textLabel(kNoFields, type.bodyMedium.withTone(Tone::Muted), this));
    } else {
        auto* panel = new QFrame(this);
        setRole(panel, WidgetRole::Card);
        auto* rows = new QVBoxLayout(panel);
        rows->setContentsMargins(12, 4, 12, 4);
        rows->setSpacing(0);
        bool first = true;
        for (const domain::SecretField& field : fields) {
            // Dividers go in front of every row but the first, so three fields get two of them.
            if (!first) {
                auto* divider = new QFrame(panel);
                setRole(divider, WidgetRole::Divider);
                rows->addWidget(divider);
            }
            first = false;
            rows->addWidget(isMediaType(field.keyType()) ? mediaRow(field) : fieldRow(field));
        }
        m_layout->addWidget(panel);
    }
    m_layout->addWidget(actions(node->payload->name));
}

QWidget* SecretDetailsView::fieldRow(const domain::SecretField& field) {
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* row = new QWidget(this);
    row->setObjectName(QString::fromStdString("detail-" + field.id()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    const QString label = QString::fromStdString(fieldLabelOf(field));
    auto* labelBox = new QWidget(row);
    labelBox->setFixedWidth(kLabelWidth);
    auto* labelRow = new QHBoxLayout(labelBox);
    labelRow->setContentsMargins(0, 0, 0, 0);
    QLabel* name = textLabel(label, type.labelLarge.withWeight(600), labelBox);
    name->setWordWrap(true);
    labelRow->addWidget(name, 1);
    // validate() gives a message when it has something to say about the stored value. This view
    // cannot edit the field, so the message is attached to an icon beside the name.
    if (const std::optional<std::string> message = field.validate()) {
        QToolButton* info = iconButton(glyph::kInfo, QString::fromStdString(*message), Tone::Muted, labelBox);
        labelRow->addWidget(info);
    }
    layout->addWidget(labelBox);

    const bool shown = revealed(field.id());
    std::string displayed = field.displayValue();
    QString display = QString::fromStdString(displayed);
    // The QString on the line above is a separate copy in another encoding, so the UTF-8 original
    // is wiped as soon as it has been converted. The QString is wiped in its turn once the label
    // is set.
    crypto::wipe(displayed);
    QLabel* value = new QLabel(row);
    // Plain text before the value goes in: read as rich text, it would get a document.
    value->setTextFormat(Qt::PlainText);
    value->setText(shown ? display : maskValue(display, field.keyType()));
    // Zeroed when masked; shown, the label holds it and zeroes it as it goes.
    wipeTypedText(display);
    value->setObjectName(QStringLiteral("value"));
    value->setWordWrap(true);
    OstrelTypography::apply(value, shown && !monospaced(field.keyType()) ? type.bodyMedium : OstrelTypography::mono());
    // Selectable, without a text document of Qt's that would keep copies of the value.
    QWidget* shownValue = shown ? SecretTexts::showSelectable(value) : value;
    layout->addWidget(shownValue, 1);

    // The toggle exists only while the preference masks values; with masking off every field
    // starts out shown and gets no button.
    if (m_inputs.masked) {
        QToolButton* toggle = iconButton(shown ? glyph::kHide : glyph::kShow,
                                         shown ? QStringLiteral("Hide") : QStringLiteral("Show"), Tone::Muted, row);
        const std::string id = field.id();
        connect(toggle, &QToolButton::clicked, this, [this, id] {
            // Since C++17 the right side of an assignment is evaluated first, so revealed() looks
            // the id up before operator[] adds an entry for it. The other way round, a first click
            // would read the fresh false entry instead of the preference.
            m_revealed[id] = !revealed(id);
            // rebuild() clears the row that holds this very button, so it waits for the event
            // loop, when the click has been fully handled.
            QTimer::singleShot(0, this, [this] { rebuild(); });
        });
        layout->addWidget(toggle);
    }
    QToolButton* copyButton = iconButton(glyph::kCopy, QStringLiteral("Copy"), Tone::Muted, row);
    copyButton->setObjectName(QStringLiteral("copy"));
    // The field is captured by value because the list it comes from is local to rebuild() and is
    // gone when the click arrives.
    connect(copyButton, &QToolButton::clicked, this, [this, field, copyButton] { copy(field, copyButton); });
    layout->addWidget(copyButton);
    // A shown value can be selected; Ctrl+C in it copies as the button does (the stored
    // value, through the guard, noted in the history), never straight to the clipboard.
    if (shown) routeCopies(shownValue, [this, field, copyButton] { copy(field, copyButton); });
    return row;
}

void SecretDetailsView::copy(const domain::SecretField& field, QWidget* button) {
    Haptics::tap();
    // The stored value, not the grouped one shown.
    QString value = QString::fromStdString(field.value());
    if (m_inputs.services.clipboard) m_inputs.services.clipboard->copy(value);
    // Zeroed here unless the clipboard guard still holds it (it zeroes it itself).
    wipeTypedText(value);
    if (m_inputs.tree) detach(this, m_inputs.tree->edits().recordCopy(fieldLabelOf(field), m_inputs.nodeId));
    // Both callers pass the QToolButton made in fieldRow(), which the cast depends on.
    auto* copyButton = static_cast<QToolButton*>(button);
    copyButton->setIcon(MaterialIcons::icon(glyph::kCheck, Tone::Accent));
    copyButton->setProperty("copied", true);
    // The timer is a child of the button, found again by its name, so each button has at most one
    // and it goes when the button goes. Starting it again restarts the wait: copies at 0 and 500
    // ms put the copy icon back at 1600 ms, not at 1100.
    auto* timer = copyButton->findChild<QTimer*>(QStringLiteral("reset"));
    if (!timer) {
        timer = new QTimer(copyButton);
        timer->setObjectName(QStringLiteral("reset"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, copyButton, [copyButton] {
            copyButton->setIcon(MaterialIcons::icon(glyph::kCopy, Tone::Muted));
            copyButton->setProperty("copied", false);
        });
    }
    timer->start(kCheckMs);
}

QWidget* SecretDetailsView::mediaRow(const domain::SecretField& field) {
    const domain::SecretKeyType& keyType = field.keyType();
    MediaDetailRow::Inputs inputs;
    inputs.attacher = m_inputs.services.mediaAttacher;
    inputs.nodeId = m_inputs.nodeId;
    inputs.fieldId = field.id();
    inputs.kind = keyType.mediaKind.value_or(domain::MediaKind::file);
    inputs.label = QString::fromStdString(fieldLabelOf(field));
    // The label is converted by pointer and length, so it need not end in a null character.
    inputs.typeLabel = QString::fromUtf8(keyType.label.data(), qsizetype(keyType.label.size()));
    inputs.hasMediaId = field.mediaId().has_value();
    // An empty optional never equals the marker, so a field without a media id is not reported as
    // left out. A field that holds the marker does count as having an id, and the row gets both
    // flags.
    inputs.notIncluded = field.mediaId() == kMediaNotIncluded;
    inputs.masked = m_inputs.masked;
    inputs.revealed = revealed(field.id());
    // The choice is just recorded, with no rebuild, so the media row stays in place; the next
    // rebuild passes the choice back in through revealed().
    inputs.onRevealed = [this, id = field.id()](bool shown) { m_revealed[id] = shown; };
    inputs.onRemoved = [this, id = field.id()] { detach(this, forgetAttachment(id)); };
    auto* row = new MediaDetailRow(std::move(inputs), this);
    row->setObjectName(QString::fromStdString("detail-" + field.id()));
    return row;
}

// The id is taken by value because the coroutine can run on after the callback that started it has
// returned. The node is opened afresh, so the save starts from the tree's present fields and not
// from those the row was built with.
QCoro::Task<void> SecretDetailsView::forgetAttachment(std::string fieldId) {
    std::shared_ptr<const OpenNode> node = m_inputs.tree ? m_inputs.tree->opened(m_inputs.nodeId) : nullptr;
    if (!node) co_return;
    std::vector<domain::SecretField> fields = node->fields();
    bool changed = false;
    for (domain::SecretField& field : fields) {
        if (field.id() != fieldId || !field.mediaId()) continue;
        // The field stays; it no longer names the deleted file, which would otherwise
        // read as "not synced yet" here and be fetched again from another device.
        field = domain::SecretField(field.id(), field.keyType(), field.value(), field.label(), std::nullopt,
                                    field.updatedAt(), field.deleted());
        changed = true;
    }
    // Nothing is written when the field is gone or already names no file.
    if (!changed) co_return;
    // updateSecret() is given the whole secret, so name, description and the other fields are
    // passed along as they were.
    QCoro::Task<void> saving = m_inputs.tree->edits().updateSecret(m_inputs.nodeId, m_inputs.parentId, node->payload->name,
                                                           node->payload->description, std::move(fields));
    co_await std::move(saving);
}

QWidget* SecretDetailsView::actions(const std::string& name) {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    // Both optional buttons need their callback to be set, since calling an empty std::function
    // throws.
    if (m_inputs.isMaster && m_inputs.manageAccess) {
        QToolButton* access = iconButton(glyph::kAccess, QStringLiteral("Manage access"), Tone::Text, bar);
        connect(access, &QToolButton::clicked, this, [this, name] { m_inputs.manageAccess(name, m_inputs.nodeId); });
        row->addWidget(access);
    }
    if (m_inputs.moveOrCopy) {
        QToolButton* move = iconButton(glyph::kMove, kMoveOrCopy, Tone::Text, bar);
        connect(move, &QToolButton::clicked, this, [this] { m_inputs.moveOrCopy(); });
        row->addWidget(move);
    }
    QToolButton* remove = iconButton(glyph::kDelete, QStringLiteral("Delete"), Tone::Danger, bar);
    QToolButton* history = iconButton(glyph::kHistory, QStringLiteral("History"), Tone::Text, bar);
    QToolButton* edit = iconButton(glyph::kEdit, QStringLiteral("Edit"), Tone::Accent, bar);
    row->addWidget(remove);
    row->addWidget(history);
    row->addWidget(edit);
    connect(remove, &QToolButton::clicked, this, [this, name] { detach(this, confirmDelete(name)); });
    connect(history, &QToolButton::clicked, this, [this, name] {
        PageNavigator* navigator = PageNavigator::of(this);
        // Checked before the page is created, because a page that no navigator takes would have no
        // owner.
        if (!navigator) return;
        auto* page = new SecretHistoryScreen({m_inputs.nodeId, m_inputs.parentId, QString::fromStdString(name),
                                              m_inputs.tree, m_inputs.masked, m_inputs.clock, m_inputs.services.clipboard});
        detach(this, navigator->push<bool>(page));
    });
    connect(edit, &QToolButton::clicked, this, [this] {
        // showSecretEditor() throws when there is no navigator around its anchor, so the click is
        // dropped here first.
        if (!PageNavigator::of(this)) return;
        detach(this, showSecretEditor(this, m_inputs.parentId, m_inputs.tree, m_inputs.services, m_inputs.nodeId));
    });
    return bar;
}

// A master gets the delete sheet, which is handed the tree and the node and does the rest. Others
// are asked here, and the delete follows on a yes.
QCoro::Task<void> SecretDetailsView::confirmDelete(std::string name) {
    QPointer<SecretDetailsView> self(this);
    if (m_inputs.isMaster) {
        QCoro::Task<bool> deleting =
            showDeleteSheet(this, m_inputs.tree, {m_inputs.nodeId}, QString::fromStdString(name));
        co_await std::move(deleting);
        co_return;
    }
    QCoro::Task<bool> asking = ask(this, {.title = QStringLiteral("Delete \"") + QString::fromStdString(name) +
                                                   QStringLiteral("\"?"),
                                          .text = kProfileDeleteText,
                                          .action = QStringLiteral("Delete"),
                                          .danger = true});
    const bool yes = co_await std::move(asking);
    // The view may have been destroyed while the question was open. The guard is therefore tested
    // before any member is read, and the tree, which may have gone too, before it is used.
    if (!yes || !self || !m_inputs.tree) co_return;
    QCoro::Task<void> deleting = m_inputs.tree->edits().deleteSecret(m_inputs.nodeId, m_inputs.parentId);
    co_await std::move(deleting);
}

}  // namespace ostrel
