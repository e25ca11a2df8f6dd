/*
 * Edits one secret, new or stored, and writes it to the vault tree on Save. The text being edited
 * lives in the title and description widgets and in the m_fields model; the rows are a picture of
 * that model, brought up to date by rebuildRows(), while refresh() derives the heading, buttons
 * and notices from a few state flags. Opening, saving, generating and changing a type are
 * coroutines, so after a wait they look up fields again and check that the editor still exists.
 * Attachments need a stored secret, so choosing a media type can create the secret before Save is
 * pressed. Files are removed only after the secret itself has been saved.
 */
#include "application/features/secret/view/secret_editor.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>
#include <stdexcept>

#include "application/core/async/detach.h"
#include "application/data/repositories/vault_state_error.h"
#include "application/features/secret/controller/field_chips.h"
#include "application/features/secret/controller/secret_attachments.h"
#include "application/features/secret/view/field_composer.h"
#include "application/features/secret/view/generator_sheet.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shared/case_validator.h"
#include "application/shared/linked_note.h"
#include "application/shared/secret_ui.h"
#include "application/shared/tab_order.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"
#include "domain/keys/key_types.h"

namespace ostrel {

namespace {

// Keeps a plain text edit `lines` lines of its font tall inside whatever frame, border and
// padding its style gives it. Those are known only once the style has polished the widget
// (the theme's sheet pads text fields), and the font may change later: the height is
// measured again from the viewport each time either changes.
class LinesTall final : public QObject {
public:
    // The edit is the parent and so deletes this object; callers need not keep the pointer. Both
    // the edit and its viewport are watched, because font and style changes reach the first and
    // the change in inner size reaches the second.
    LinesTall(QPlainTextEdit* edit, int lines) : QObject(edit), m_edit(edit), m_lines(lines) {
        edit->installEventFilter(this);
        edit->viewport()->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((watched == m_edit->viewport() && type == QEvent::Resize) ||
            (watched == m_edit && (type == QEvent::FontChange || type == QEvent::StyleChange))) {
            fit();
        }
        // False lets the event go on to the widget; this filter only listens.
        return false;
    }

private:
    // The viewport should hold the lines plus the document's margin above and below, and whatever
    // the edit is taller than its viewport is frame and padding. With 2 lines of 17 and a margin
    // of 4 the text needs 42; an edit 50 tall with a viewport of 40 has 10 around it, so its
    // height becomes 52.
    void fit() {
        const int text = m_lines * QFontMetrics(m_edit->font()).lineSpacing() +
                         qRound(2 * m_edit->document()->documentMargin());
        const int around = m_edit->height() - m_edit->viewport()->height();
        // Setting the height resizes the viewport, which calls fit() again through the filter.
        // This test ends the loop once the viewport has the right height. Comparing minimum with
        // maximum makes sure the height is fixed at least once, even if it happened to be right
        // already.
        if (m_edit->viewport()->height() != text || m_edit->minimumHeight() != m_edit->maximumHeight()) {
            m_edit->setFixedHeight(text + around);
        }
    }

    QPlainTextEdit* m_edit;
    int m_lines;
};

// Converts by length, as a string_view need not end in a null character.
QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

// The plain row a media field shows until the media control is wired in.
QWidget* plainAttachmentRow(const MediaOwner&, const std::string&, const domain::SecretKeyType& type,
                            std::function<void(bool)>, QWidget* parent) {
    return textLabel(text(type.label) + QStringLiteral(" attachment"),
                       OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted), parent);
}

}  // namespace

SecretEditor::SecretEditor(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("secretEditor"));
    if (!m_inputs.services.attachments) m_inputs.services.attachments = std::make_shared<NoAttachments>();
    // Rows are always handed a callable slot, so a FieldRow never gets an empty function from
    // here.
    if (!m_inputs.services.mediaSlot) m_inputs.services.mediaSlot = plainAttachmentRow;
    const OstrelTypography& type = OstrelTheme::current().text;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 16, 8);
    QToolButton* closeButton = iconButton(glyph::kClose, QStringLiteral("Close"), Tone::Text, this);
    bar->addWidget(closeButton);
    m_heading = textLabel(QString(), type.titleLarge, this);
    m_heading->setObjectName(QStringLiteral("editorHeading"));
    bar->addWidget(m_heading, 1);
    m_save = roleButton(QStringLiteral("Save"), int(WidgetRole::TextButton), this);
    bar->addWidget(m_save);
    outer->addLayout(bar);
    connect(closeButton, &QToolButton::clicked, this, [this] { close(); });
    connect(m_save, &QPushButton::clicked, this, [this] { detach(this, save()); });
    // Ctrl+S saves, as on any desktop editor; it does nothing while Save is unavailable.
    auto* saveKeys = new QShortcut(QKeySequence::Save, this);
    // The shortcut works while the focus is on the editor or one of its children, so it does not
    // take Ctrl+S from other parts of the window.
    saveKeys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKeys, &QShortcut::activated, this, [this] {
        if (m_save->isEnabled()) detach(this, save());
    });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 8, 20, 24);
    layout->setSpacing(12);

    m_notice = textLabel(QString(), type.bodyMedium.withTone(Tone::Danger), content);
    m_notice->setObjectName(QStringLiteral("editorNotice"));
    m_notice->setWordWrap(true);
    m_notice->hide();
    layout->addWidget(m_notice);
    m_linked = new QWidget(content);
    m_linkedLayout = new QVBoxLayout(m_linked);
    m_linkedLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_linked);

    m_title = new QLineEdit(content);
    m_title->setPlaceholderText(QStringLiteral("Title"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setValidator(new CaseValidator(CaseValidator::Mode::Title, m_title));
    layout->addWidget(m_title);
    // The description runs to two lines on screen; Enter starts a new line, Tab moves on.
    m_description = new QPlainTextEdit(content);
    m_description->setPlaceholderText(QStringLiteral("Description (optional)"));
    m_description->setAccessibleName(QStringLiteral("Description"));
    m_description->setTabChangesFocus(true);
    new LinesTall(m_description, 2);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        // Sentence case as the user types, the caret kept where it was.
        QString text = m_description->toPlainText();
        int position = m_description->textCursor().position();
        // The validator works on the string and the position in place, so both may differ
        // afterwards from what the widget holds.
        CaseValidator(CaseValidator::Mode::Sentence).validate(text, position);
        // Leaving early when nothing changed matters: setPlainText() replaces the document's
        // content and clears its undo history.
        if (text == m_description->toPlainText()) return;
        // Without the blocker, setPlainText() would emit textChanged and enter this handler again.
        const QSignalBlocker quiet(m_description);
        m_description->setPlainText(text);
        QTextCursor cursor = m_description->textCursor();
        // setPlainText() moves the caret to the start, so it is put back by hand. The position is
        // capped at the text's length: 12 in a text of 10 characters becomes 10, as a position
        // past the end would be refused.
        cursor.setPosition(std::min(position, static_cast<int>(text.size())));
        m_description->setTextCursor(cursor);
    });
    layout->addWidget(m_description);

    m_panel = new QFrame(content);
    m_panel->setObjectName(QStringLiteral("fieldPanel"));
    setRole(m_panel, WidgetRole::Card);
    m_panelLayout = new QVBoxLayout(m_panel);
    m_panelLayout->setContentsMargins(0, 4, 0, 4);
    m_panelLayout->setSpacing(0);
    layout->addWidget(m_panel);

    m_composerSlot = new QVBoxLayout();
    layout->addLayout(m_composerSlot);
    m_addField = roleButton(QStringLiteral("Add field"), int(WidgetRole::OutlinedButton), content);
    m_addField->setIcon(MaterialIcons::icon(glyph::kAdd, Tone::AccentText));
    layout->addWidget(m_addField);
    connect(m_addField, &QPushButton::clicked, this, [this] { openComposer(true); });

    QLabel* footer = textLabel(kFooter, type.bodySmall.withTone(Tone::Muted), content);
    footer->setAlignment(Qt::AlignCenter);
    footer->setWordWrap(true);
    layout->addWidget(footer);
    layout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Opening the page gives the keyboard to its first field, so typing starts the title.
    setFocusProxy(m_title);
    // Both calls use widgets made above, so they come after all of them. open() comes last: a
    // QCoro task starts running at once, and for a secret the tree has already opened it fills the
    // editor before the constructor returns.
    refresh();
    rebuildRows();
    if (m_inputs.nodeId) detach(this, open());
}

// The title and description edits are children that QWidget's destructor deletes later, so they
// can still be used in this body.
SecretEditor::~SecretEditor() {
    m_fields.clear();
    QString wiped = m_title->text();
    wiped.fill(QChar(u' '));
    m_title->setText(wiped);
    m_title->clear();
    wiped = m_description->toPlainText();
    wiped.fill(QChar(u' '));
    m_description->setPlainText(wiped);
    m_description->clear();
}

// The map holds QPointers, so a row that was destroyed elsewhere comes back as null, just like an
// id that was never there.
FieldRow* SecretEditor::rowOf(const std::string& fieldId) const {
    auto it = m_rows.find(fieldId);
    return it == m_rows.end() ? nullptr : it->second.data();
}

// Fills the editor from a stored secret. It reads m_inputs.nodeId without a test, so call it only
// when that is set, as the constructor does.
QCoro::Task<void> SecretEditor::open() {
    QPointer<SecretEditor> self(this);
    std::shared_ptr<const OpenNode> node = m_inputs.tree ? m_inputs.tree->opened(*m_inputs.nodeId) : nullptr;
    if (!node && m_inputs.tree) {
        // Not decrypted yet: open it now, and when the tree's picture of the vault is older
        // than the node (a sync brought it), load the tree again. Until then nothing can be
        // typed, so nothing the user types is lost.
        m_loading = true;
        refresh();
        // The first pass asks the tree to open what it has, the second loads the tree again. A
        // node found after the first pass ends the loop, so the reload happens only when it is
        // needed.
        for (int attempt = 0; attempt < 2 && !node; ++attempt) {
            try {
                QCoro::Task<void> opening = attempt == 0 ? m_inputs.tree->openAll() : m_inputs.tree->reload();
                co_await std::move(opening);
            } catch (...) {
                // A failed load leaves `node` unset, and the editor says it cannot open it.
            }
            // The editor can be closed during either wait. Nothing of it may be read before this
            // test.
            if (!self) co_return;
            node = m_inputs.tree ? m_inputs.tree->opened(*m_inputs.nodeId) : nullptr;
        }
        m_loading = false;
    }
    if (!node) {
        // Nothing in this class's code here sets the flag back, so Save stays disabled and the
        // empty editor cannot overwrite a secret it failed to read.
        m_unopened = true;
        refresh();
        co_return;
    }
    m_title->setText(QString::fromStdString(node->payload->name));
    m_description->setPlainText(QString::fromStdString(node->payload->description.value_or("")));
    // The title and description are already filled in when this fails. The flag then turns off
    // Save, so the secret is not written back without its fields.
    try {
        m_fields.load(node->fields());
    } catch (const std::exception&) {
        m_unopened = true;
    }
    // This turns the title on again, which has to happen before it can be given the focus below.
    refresh();
    rebuildRows();
    // The title was off while the secret was read, and could not take the keyboard then.
    if (QWidget* focused = QApplication::focusWidget(); isVisible() && (!focused || !isAncestorOf(focused)))
        m_title->setFocus(Qt::OtherFocusReason);
}

// Derives what can be seen and used from the flags, so every change of m_saving, m_loading,
// m_unopened or the saved id needs a call to it. It leaves the field rows alone, which lets it run
// while one of them is busy.
void SecretEditor::refresh() {
    const bool editing = secretId().has_value();
    m_heading->setText(editing ? kEditTitle : kNewTitle);
    m_save->setText(m_saving ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"));
    m_save->setEnabled(!m_saving && !m_loading && !m_unopened);
    m_title->setEnabled(!m_loading && !m_unopened);
    m_description->setEnabled(!m_loading && !m_unopened);
    m_addField->setEnabled(!m_loading && !m_unopened);
    m_notice->setText(m_unopened ? kCannotOpen : QString());
    m_notice->setVisible(m_unopened);

    // The note is made anew on every call, so the old one is cleared first or notes would pile up.
    clearLayout(m_linkedLayout);
    if (editing && m_inputs.services.linkedPaths) {
        const std::vector<std::string> paths = m_inputs.services.linkedPaths(*secretId());
        if (paths.size() > 1) {
            QStringList list;
            for (const std::string& path : paths) list << QString::fromStdString(path);
            m_linkedLayout->addWidget(new LinkedNote(list, m_linked));
        }
    }
}

// The callbacks capture the field's id, not a pointer to the field: the list can change between
// two events, and each callback looks the field up when it runs.
FieldRow::Callbacks SecretEditor::callbacksFor(const std::string& fieldId) {
    FieldRow::Callbacks callbacks{
        .remove =
            [this, fieldId] {
                // The attachment, if any, stays until the next save prunes it.
                m_fields.remove(fieldId);
                rebuildRows();
            },
        .rename =
            [this, fieldId](const std::string& name) {
                m_fields.rename(fieldId, name);
                rebuildRows();
            },
        .changeType =
            [this, fieldId](const domain::SecretKeyType& type) {
                // A type picked by name also drops the field's custom label, while a tapped chip,
                // further down, passes false and keeps it.
                detach(this, changeFieldType(fieldId, &type, true));
            },
        .isTaken = [this, fieldId](const QString& name) { return m_fields.isNameTaken(name, fieldId); },
        .changed = [] {},
        .chipTapped =
            [this, fieldId](FieldChip chip) {
                EditableField* field = m_fields.find(fieldId);
                // The field may have been removed since the row was given this callback.
                if (!field) return;
                const domain::SecretKeyType* type = typeForChip(chip, *field->keyType);
                if (type) detach(this, changeFieldType(fieldId, type, false));
            },
        .generate = {},
        .storeSecret = [this] { return storeForMedia(); },
    };
    EditableField* field = m_fields.find(fieldId);
    // Generating needs a field of the secret kind and a backend; otherwise the callback stays
    // empty.
    if (field && field->keyType->input == domain::KeyInput::secret && m_inputs.services.backend) {
        callbacks.generate = [this, fieldId] { detach(this, generateFor(fieldId)); };
    }
    return callbacks;
}

// Lays the rows out again in the model's order but reuses the ones that exist, so text being
// typed, the focus and an attachment in progress are not lost. With fields A, B and C and B
// removed, all five items leave the layout, the two dividers are dropped, A, a new divider and C
// go back in, and B's row is dropped at the end.
void SecretEditor::rebuildRows() {
    while (QLayoutItem* item = m_panelLayout->takeAt(0)) {
        QWidget* w = item->widget();
        if (w && !qobject_cast<FieldRow*>(w)) dropWidget(w);
        // Deleting a layout item does not delete its widget, which is why the field rows survive
        // this loop.
        delete item;
    }
    std::map<std::string, QPointer<FieldRow>> kept;
    bool first = true;
    for (const EditableField& field : m_fields.fields()) {
        if (!first) {
            auto* divider = new QFrame(m_panel);
            setRole(divider, WidgetRole::Divider);
            m_panelLayout->addWidget(divider);
        }
        first = false;
        FieldRow* row = rowOf(field.id);
        if (row) {
            // A kept row gets the present secret id and new callbacks, since the id may have
            // appeared and the field's type may have changed since it was made.
            row->sync(secretId(), callbacksFor(field.id));
        } else {
            row = new FieldRow(m_fields, field.id, secretId(), callbacksFor(field.id), m_inputs.services.mediaSlot,
                               m_panel);
        }
        m_panelLayout->addWidget(row);
        kept[field.id] = row;
    }
    // m_rows still holds the old set here, as rowOf() needed it in the loop above. Rows whose
    // field is gone are dropped before the new map takes its place.
    for (auto& [id, row] : m_rows) {
        if (row && !kept.contains(id)) dropWidget(row);
    }
    m_rows = std::move(kept);
    m_panel->setVisible(!m_fields.empty());
}

// Opens or closes the composer. Any earlier one is dropped in both cases, so there is never more
// than one, and its typed text is forgotten.
void SecretEditor::openComposer(bool open) {
    m_composerText.clear();
    if (m_composer) {
        dropWidget(m_composer);
        m_composer.clear();
    }
    if (open) {
        m_composer = new FieldComposer(
            QString(),
            {.picked = [this](const domain::SecretKeyType& type) { addField(type, std::nullopt); },
             .chosen =
                 [this](const QString& name) {
                     const QString trimmed = name.trimmed();
                     if (trimmed.isEmpty()) return;
                     // A name that was typed, not picked from the types, becomes a field of type
                     // "other" with that name as its label.
                     addField(domain::KeyTypes::byId("other"), trimmed.toStdString());
                 },
             .closed = [this] { openComposer(false); },
             .textChanged = [this](const QString& now) { m_composerText = now; },
             .isTaken = [this](const QString& name) { return m_fields.isNameTaken(name); }},
            this);
        m_composerSlot->addWidget(m_composer);
        m_composer->nameField()->setFocus();
    }
    // "Add field" and the composer take turns: one is hidden while the other shows.
    m_addField->setVisible(!open);
}

void SecretEditor::addField(const domain::SecretKeyType& type, std::optional<std::string> label) {
    m_fields.add(type, std::move(label));
    rebuildRows();
    // The keyboard goes on to the new field's value before the composer that held it
    // goes away: what is typed next is that value, not a replacement for the title.
    if (!m_fields.fields().empty()) {
        // The last field in the model is taken to be the new one, so this depends on add()
        // appending.
        if (FieldRow* row = rowOf(m_fields.fields().back().id)) {
            row->focusValue();
            if (auto* scroll = findChild<QScrollArea*>()) scroll->ensureWidgetVisible(row);
        }
    }
    openComposer(false);
}

bool SecretEditor::focusNextPrevChild(bool next) {
    // Title, description, each field's controls, "Add field", then round to Close and Save.
    return focusNextStop(this, next);
}

QCoro::Task<void> SecretEditor::generateFor(std::string fieldId) {
    if (!m_inputs.services.backend) co_return;
    QCoro::Task<std::optional<QString>> showing = showGeneratorSheet(this, *m_inputs.services.backend, m_inputs.services.clipboard);
    // The lines below use this editor with no check of their own, so the wait goes through
    // whileAlive() and must not be replaced by a plain co_await.
    const std::optional<QString> value = co_await whileAlive(this, std::move(showing));
    if (!value) co_return;
    // The row is looked up after the sheet has closed, because the field can be removed while it
    // is open. A dismissed sheet gives no value and leaves the field as it was.
    if (FieldRow* row = rowOf(fieldId)) row->setValue(*value);
}

// Changes a field's type in three steps: agree to lose an attachment, make sure the secret is
// stored if the new type needs that, then set the type. Any refusal or failure returns before the
// last step, so the field keeps its old type.
QCoro::Task<void> SecretEditor::changeFieldType(std::string fieldId, const domain::SecretKeyType* type,
                                                bool adoptLabel) {
    QPointer<SecretEditor> self(this);
    EditableField* field = m_fields.find(fieldId);
    if (!field || !type) co_return;
    // Types are compared by address, so callers must pass pointers to the shared type objects, not
    // to copies. Picking the present type again can still drop a custom label.
    if (field->keyType == type) {
        if (adoptLabel) field->customLabel.reset();
        rebuildRows();
        co_return;
    }
    // Attachments are looked up by secret id, so a secret that was never stored has none to ask
    // about.
    if (isMediaType(*field->keyType) && secretId()) {
        QCoro::Task<std::optional<SecretAttachments::Attachment>> finding =
            m_inputs.services.attachments->forField(*secretId(), fieldId);
        std::optional<SecretAttachments::Attachment> attachment = co_await std::move(finding);
        if (!self) co_return;
        if (attachment) {
            QCoro::Task<bool> asking = ask(this, {.title = QStringLiteral("Discard the attachment?"),
                                                  .text = QStringLiteral(
                                                      "Changing this field's type removes the file attached to it."),
                                                  .action = QStringLiteral("Discard"),
                                                  .danger = true});
            const bool discard = co_await std::move(asking);
            if (!self || !discard) co_return;
            // Removed at Save: an editor left unsaved keeps the field as stored, and the
            // stored field still points at its attachment.
            m_discarded.push_back(*attachment);
        }
    }
    // A media field needs a stored secret to hang its file on. If the secret is created here, it
    // is stored with the field's old type; the new one is written at the next save.
    if (isMediaType(*type)) {
        QCoro::Task<std::optional<QString>> saving = ensureSaved();
        const std::optional<QString> message = co_await std::move(saving);
        if (!self) co_return;
        if (message) {
            showSnack(this, *message);
            co_return;
        }
    }
    // The pointer found at the start may no longer be valid after the waits, as fields can be
    // added or removed meanwhile, so the field is looked up again.
    field = m_fields.find(fieldId);
    if (!field) {
        rebuildRows();
        co_return;
    }
    field->keyType = type;
    if (adoptLabel) field->customLabel.reset();
    rebuildRows();
}

// Creates the secret if it has no id yet. The result is a message to show on failure and nothing
// on success, so a filled optional means that it did not work.
QCoro::Task<std::optional<QString>> SecretEditor::ensureSaved() {
    if (secretId()) co_return std::nullopt;
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) co_return kNeedTitleFirst;
    if (!m_inputs.tree) co_return QString::fromUtf8(TreeTexts::kSessionEnded);
    QPointer<SecretEditor> self(this);
    // Everything typed is collected before the wait, so the creation does not depend on the editor
    // staying open.
    NewNodeContent content{m_description->toPlainText().trimmed().toStdString(), m_fields.toStored(), ""};
    QCoro::Task<CreateResult> creating =
        m_inputs.tree->edits().create(title.toStdString(), m_inputs.parentId, crypto::NodeType::secret, std::move(content));
    const CreateResult result = co_await std::move(creating);
    if (result.error) co_return QString::fromStdString(*result.error);
    // The rows are not rebuilt here: a media field may be in the middle of attaching.
    if (self) {
        // From here on secretId() has a value, so a later save updates this secret and does not
        // create a second one.
        m_savedId = result.id;
        refresh();
    }
    co_return std::nullopt;
}

// Gives a media row the id of a stored secret, creating the secret first if need be. No id means
// it could not be stored or the editor is gone; in the first case the reason has already been
// shown.
QCoro::Task<std::optional<std::string>> SecretEditor::storeForMedia() {
    QPointer<SecretEditor> self(this);
    QCoro::Task<std::optional<QString>> saving = ensureSaved();
    const std::optional<QString> message = co_await std::move(saving);
    if (!self) co_return std::nullopt;
    if (message) {
        showSnack(this, *message);
        // A blank title is a cause the user can mend at once, so the keyboard goes there.
        if (m_title->text().trimmed().isEmpty()) m_title->setFocus();
        co_return std::nullopt;
    }
    co_return secretId();
}

// Writes the secret first and touches attachments afterwards. A failed write keeps the editor open
// with its contents and its list of discarded files, so Save can be tried again.
QCoro::Task<void> SecretEditor::save() {
    QPointer<SecretEditor> self(this);
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        showSnack(this, kNeedTitle);
        co_return;
    }
    if (m_saving || m_loading || m_unopened || !m_inputs.tree) co_return;
    // Set before the first wait: refresh() disables the button, and a second call returns at the
    // test above. After a successful save it stays set, as the editor closes.
    m_saving = true;
    refresh();

    const std::optional<std::string> id = secretId();
    // The attachment of each media field, looked up one after another.
    std::map<std::string, std::string> mediaIds;
    // Discarded files still exist at this point and would be found again by field id. If a media
    // field was changed to text and back to media, its old file with id "m7" is found, but being
    // in this set it is not linked to the field again.
    std::set<std::string> discarded;
    for (const SecretAttachments::Attachment& gone : m_discarded) discarded.insert(gone.mediaId);
    if (id) {
        for (const std::string& fieldId : m_fields.mediaFieldIds()) {
            QCoro::Task<std::optional<SecretAttachments::Attachment>> finding =
                m_inputs.services.attachments->forField(*id, fieldId);
            std::optional<SecretAttachments::Attachment> found = co_await std::move(finding);
            if (!self) co_return;
            if (found && !discarded.contains(found->mediaId)) mediaIds[fieldId] = found->mediaId;
        }
    }
    // The lookup captures local variables by reference, so it must be used within this call and
    // not kept. A media field that has no entry in the map is stored without a media id.
    std::vector<domain::SecretField> fields =
        m_fields.toStored([&](const std::string& fieldId) -> std::optional<std::string> {
            auto it = mediaIds.find(fieldId);
            return it == mediaIds.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    const std::string description = m_description->toPlainText().trimmed().toStdString();

    std::optional<QString> error;
    if (!id) {
        QCoro::Task<CreateResult> creating =
            m_inputs.tree->edits().create(title.toStdString(), m_inputs.parentId, crypto::NodeType::secret,
                                  NewNodeContent{description, std::move(fields), ""});
        const CreateResult result = co_await std::move(creating);
        // The two paths report failure differently: create() puts a message in its result, while
        // updateSecret() throws. Both end up in the same variable, so the handling below is
        // shared.
        if (result.error) error = QString::fromStdString(*result.error);
    } else {
        try {
            QCoro::Task<void> updating =
                m_inputs.tree->edits().updateSecret(*id, m_inputs.parentId, title.toStdString(), description, std::move(fields));
            co_await std::move(updating);
        } catch (const VaultStateError& failure) {
            // A VaultStateError carries a text that is shown as it is; other exceptions are
            // replaced by a general message.
            error = QString::fromUtf8(failure.what());
        } catch (const std::exception&) {
            error = kSaveFailed;
        }
    }
    // Until here only locals are used after the last wait, so the write completes even if the
    // editor has gone. Members may be touched only past this test.
    if (!self) co_return;
    if (error) {
        m_saving = false;
        refresh();
        showSnack(this, *error);
        co_return;
    }
    if (id) {
        try {
            // Runs after the update, so the stored fields no longer name these files when they are
            // removed. In the other order, a failed update would leave a field pointing at a file
            // that is gone.
            for (const SecretAttachments::Attachment& gone : m_discarded) {
                QCoro::Task<void> removing = m_inputs.services.attachments->remove(gone);
                co_await std::move(removing);
            }
            m_discarded.clear();
            // Given the media fields that remain, this takes care of attachments whose field was
            // removed in the editor.
            QCoro::Task<void> pruning = m_inputs.services.attachments->pruneOrphans(*id, m_fields.mediaFieldIds());
            co_await std::move(pruning);
        } catch (const std::exception&) {
            // The secret is saved; an attachment left behind goes at the next save.
        }
        if (!self) co_return;
    }
    close();
}

void SecretEditor::close() {
    // Closing can be asked for by the button and by a finished save; the flag makes sure
    // finished() is emitted once.
    if (m_closed) return;
    m_closed = true;
    emit finished();
    // The editor pops itself only when it is the top page, since pop() would otherwise take away
    // some other page.
    if (PageNavigator* navigator = PageNavigator::of(this); navigator && navigator->top() == this) navigator->pop();
}

// Shows the editor as a page and finishes when that page has gone. The strings and services are
// taken by value so that they outlive the caller's, and the anchor is used only before the wait,
// so it may be destroyed while the editor is open.
QCoro::Task<void> showSecretEditor(QWidget* anchor, std::string parentId, QPointer<VaultTree> tree,
                                   SecretScreenServices services, std::optional<std::string> nodeId) {
    PageNavigator* navigator = PageNavigator::of(anchor);
    // Inside a coroutine the exception is kept in the task and reaches whoever awaits it, not the
    // line that made the call.
    if (!navigator) throw std::logic_error("the secret editor opens inside the vault's pages");
    auto* editor = new SecretEditor({std::move(parentId), std::move(nodeId), tree, std::move(services)});
    QCoro::Task<std::optional<bool>> pushed = navigator->push<bool>(editor);
    co_await std::move(pushed);
}

}  // namespace ostrel
