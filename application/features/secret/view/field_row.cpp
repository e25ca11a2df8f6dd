/*
 * Keeps one field's widgets in step with its entry in the shared field list. The entry is looked
 * up by id whenever it is needed, and typing writes straight into it, so the list holds
 * unconfirmed text as well; m_snapshot keeps the text that Cancel puts back. State changes set
 * their flags first and then call rebuild(), which clears the row and builds the name part, the
 * value part and, while the value is open, the chips. Larger changes go out through the callbacks,
 * and the editor can answer with sync(), which swaps those callbacks and rebuilds again.
 */
#include "application/features/secret/view/field_row.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/features/secret/view/field_composer.h"
#include "application/shared/flow_layout.h"
#include "application/shared/secret_texts.h"
#include "application/shared/secret_ui.h"
#include "application/shared/tab_order.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

using domain::KeyInput;

namespace {

// The size is passed along because a string_view need not end in a null character.
QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

// Holds the list by reference, so the list must outlive the row. A field that arrives with a value
// starts settled and is shown read-only; an empty one, or one of spaces alone, starts in its text
// box.
FieldRow::FieldRow(FieldList& list, std::string fieldId, std::optional<std::string> secretId, Callbacks callbacks,
                   MediaSlotFactory mediaSlot, QWidget* parent)
    : QWidget(parent),
      m_list(list),
      m_fieldId(std::move(fieldId)),
      m_secretId(std::move(secretId)),
      m_callbacks(std::move(callbacks)),
      m_mediaSlot(std::move(mediaSlot)) {
    setObjectName(QString::fromStdString("field-" + m_fieldId));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(12, 8, 12, 8);
    m_layout->setSpacing(6);
    if (EditableField* f = field()) {
        m_snapshot = f->value;
        m_settledFlag = !f->value.trimmed().isEmpty();
        // Set before the first rebuild(), which then sees no change of kind and leaves the
        // keyboard focus alone when the row is first shown.
        m_lastInput = f->keyType->input;
    }
    rebuild();
}

// A media field has no text to confirm, so m_settledFlag does not count for it: it is settled
// while its control reports a confirmed attachment.
bool FieldRow::settled() const {
    const EditableField* f = m_list.find(m_fieldId);
    if (f && isMediaType(*f->keyType)) return m_mediaConfirmed;
    return m_settledFlag;
}

// Both members are replaced before the rebuild, because the new widgets capture parts of them as
// they are built: the composer takes isTaken, the media control takes the id and storeSecret. The
// snapshot and the flags stay, so an edit or a rename in progress survives.
void FieldRow::sync(std::optional<std::string> secretId, Callbacks callbacks) {
    m_secretId = std::move(secretId);
    m_callbacks = std::move(callbacks);
    rebuild();
}

// Leaves m_snapshot and m_settledFlag alone. A value that arrives while the box is open still
// waits for Save, and Cancel still goes back to the last confirmed text.
void FieldRow::setValue(const QString& value) {
    if (EditableField* f = field()) f->value = value;
    rebuild();
}

// At most one of the two text boxes exists, since buildValueArea() clears both pointers before it
// creates one. With neither, the first tab stop of the value area is used, then the first of the
// whole row.
bool FieldRow::focusValue() {
    QWidget* value = m_lineEdit ? static_cast<QWidget*>(m_lineEdit.data()) : m_textEdit.data();
    if (!value) {
        QList<QWidget*> stops = tabStops(m_valueArea);
        if (stops.isEmpty()) stops = tabStops(this);
        if (stops.isEmpty()) return false;
        value = stops.front();
    }
    value->setFocus(Qt::OtherFocusReason);
    return true;
}

// Builds the row anew from the field and the flags. When the field has left the list it returns
// before touching anything, so the old widgets stay; the build methods called below rely on this
// check and use field() without one.
void FieldRow::rebuild() {
    EditableField* f = field();
    if (!f) return;
    // Compares the input, not the type: going from one multiline type to another is no change of
    // kind here.
    const bool kindChanged = m_lastInput && *m_lastInput != f->keyType->input;
    m_lastInput = f->keyType->input;
    // A confirmation belongs to the attachment control. Dropped here, it cannot make the field
    // look settled if it later becomes a media field again.
    if (kindChanged && !isMediaType(*f->keyType)) m_mediaConfirmed = false;

    // Clearing takes away the control that held the keyboard (a chip chosen by key), and
    // Qt hands the focus on to the next stop of the editor, its Close: the next Enter
    // would close the editor and drop the choice.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    clearLayout(m_layout);
    // The composer starts from m_renameText, which its textChanged keeps up to date, so a rebuild
    // in the middle of a rename does not lose what was typed.
    m_layout->addWidget(m_renaming ? static_cast<QWidget*>(new FieldComposer(
                                         m_renameText,
                                         {.picked =
                                              [this](const domain::SecretKeyType& type) {
                                                  if (m_callbacks.isTaken(text(type.label))) return;
                                                  // Cleared before the callback runs, so a rebuild set
                                                  // off by it shows the header instead of opening the
                                                  // composer again.
                                                  m_renaming = false;
                                                  const auto changeType = m_callbacks.changeType;
                                                  changeType(type);
                                              },
                                          .chosen =
                                              [this](const QString& name) {
                                                  const QString trimmed = name.trimmed();
                                                  // A blank or taken name leaves the composer open.
                                                  // The name is compared and passed on trimmed: "
                                                  // Login " is checked and stored as "Login".
                                                  if (trimmed.isEmpty() || m_callbacks.isTaken(trimmed)) return;
                                                  m_renaming = false;
                                                  const auto rename = m_callbacks.rename;
                                                  rename(trimmed.toStdString());
                                              },
                                          .closed = [this] { stopRename(); },
                                          .textChanged = [this](const QString& now) { m_renameText = now; },
                                          .isTaken = m_callbacks.isTaken},
                                         this))
                                   : buildHeader());
    m_valueArea = buildValueArea();
    m_layout->addWidget(m_valueArea);
    // A settled text value shows no chips; its Edit button reopens the value and brings them back.
    if (!settled()) m_layout->addWidget(buildChips());
    // Focus returns to the row only if the row had it before. The chip of the current kind comes
    // first, so someone moving through the chips by key stays there.
    if (hadFocus && !isAncestorOf(QApplication::focusWidget())) {
        if (m_selectedChip) {
            m_selectedChip->setFocus(Qt::OtherFocusReason);
        } else {
            focusValue();
        }
    }
    // A new kind of input usually calls for typing, so the new box takes the keyboard on the next
    // turn of the event loop, even from the chip focused above. A media field has neither box, and
    // nothing happens.
    if (kindChanged && !settled()) {
        QPointer<FieldRow> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_lineEdit) self->m_lineEdit->setFocus();
            if (self && self->m_textEdit) self->m_textEdit->setFocus();
        });
    }
}

// Static, with its arguments by value, because the row can be destroyed while the store is
// running: the coroutine keeps its own copies and checks the pointer again after the wait. Once
// the id is known it is returned at once, so a later attachment does not store a second secret.
QCoro::Task<std::optional<std::string>> FieldRow::storeFor(
    QPointer<FieldRow> row, std::function<QCoro::Task<std::optional<std::string>>()> store) {
    if (row && row->m_secretId) co_return row->m_secretId;
    if (!store) co_return std::nullopt;
    QCoro::Task<std::optional<std::string>> storing = store();
    std::optional<std::string> id = co_await std::move(storing);
    // Rebuilt later (an attachment confirmed), the field shows the stored secret's file.
    if (row && id) row->m_secretId = id;
    co_return id;
}

QWidget* FieldRow::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* name = textLabel(field()->shownName(), OstrelTheme::current().text.titleSmall, header);
    name->setObjectName(QStringLiteral("fieldName"));
    // The stretch gives the name all spare width and keeps the two buttons at the right edge.
    row->addWidget(name, 1);
    QToolButton* rename = iconButton(glyph::kEdit, QStringLiteral("Rename field"), Tone::Muted, header);
    QToolButton* remove = iconButton(glyph::kClose, QStringLiteral("Remove field"), Tone::Muted, header);
    row->addWidget(rename);
    row->addWidget(remove);
    connect(rename, &QToolButton::clicked, this, [this] { startRename(); });
    connect(remove, &QToolButton::clicked, this, [this] {
        // The copy keeps the function alive even if the call takes this row, and m_callbacks with
        // it, away.
        const auto remove = m_callbacks.remove;
        remove();
    });
    return header;
}

// Returns one of three forms: the media control, the settled value with Edit, or the open box with
// Save and Cancel. The media case comes first because m_settledFlag has no meaning there.
QWidget* FieldRow::buildValueArea() {
    EditableField* f = field();
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* area = new QWidget(this);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    // The media and settled forms return without creating a box. Were the old pointers kept,
    // focusValue() could aim at a box that is being replaced.
    m_lineEdit.clear();
    m_textEdit.clear();

    if (isMediaType(*f->keyType)) {
        // Usable at once, also in a new secret: the first attachment stores the secret.
        if (m_mediaSlot) {
            QPointer<FieldRow> self(this);
            // The id is a copy taken now and is empty before the first store. The control may go
            // on holding that empty id after storing, but storeFor() reads the row's current one.
            MediaOwner owner{m_secretId.value_or(std::string()),
                             [self, store = m_callbacks.storeSecret] { return storeFor(self, store); }};
            row->addWidget(m_mediaSlot(owner, f->id, *f->keyType,
                                       [self](bool confirmed) {
                                           // Repeated reports stop here. Otherwise a control that
                                           // reports its state as soon as it is built would cause
                                           // a rebuild, and so a new control and a new report,
                                           // without end.
                                           if (!self || self->m_mediaConfirmed == confirmed) return;
                                           self->m_mediaConfirmed = confirmed;
                                           // Rebuilding clears the very control that is making
                                           // this call, so it waits until the call has returned.
                                           QTimer::singleShot(0, self, [self] {
                                               if (self) self->rebuild();
                                           });
                                       },
                                       area));
        }
        return area;
    }

    if (m_settledFlag) {
        QLabel* value = textLabel(QString(), type.bodyLarge, area);
        // Plain text before the value goes in: read as rich text, it would get a document.
        value->setTextFormat(Qt::PlainText);
        value->setText(f->value);
        value->setObjectName(QStringLiteral("fieldValue"));
        value->setWordWrap(true);
        // Selectable, without a text document of Qt's that would keep copies of the value.
        row->addWidget(SecretTexts::showSelectable(value), 1);
        QToolButton* edit = iconButton(glyph::kEdit, QStringLiteral("Edit"), Tone::Muted, area);
        row->addWidget(edit);
        connect(edit, &QToolButton::clicked, this, [this] {
            // The snapshot is still the confirmed text, so Cancel can undo the whole edit.
            m_settledFlag = false;
            rebuild();
            QPointer<FieldRow> self(this);
            // rebuild() may have given the keyboard to the selected chip; the box takes it over
            // one turn later.
            QTimer::singleShot(0, this, [self] {
                if (self && self->m_lineEdit) self->m_lineEdit->setFocus();
                if (self && self->m_textEdit) self->m_textEdit->setFocus();
            });
        });
        return area;
    }

    auto* column = new QVBoxLayout();
    QLabel* note = textLabel(QString(), type.bodySmall.withTone(Tone::Muted), area);
    note->setObjectName(QStringLiteral("validatorNote"));
    const QString hint = text(f->keyType->hint.value_or(""));
    QToolButton* save = iconButton(glyph::kCheck, QStringLiteral("Save"), Tone::Accent, area);
    // Writes each change into the field at once. The validator only explains: Save looks at
    // nothing but blankness, so a text with a message can still be saved, while three spaces go to
    // the validator and leave Save disabled.
    auto onText = [this, note, save](const QString& now) {
        EditableField* current = field();
        if (!current) return;
        current->value = now;
        std::optional<std::string> message;
        if (current->keyType->validator && !now.isEmpty()) message = current->keyType->validator(now.toStdString());
        note->setText(message ? QString::fromStdString(*message) : QString());
        note->setVisible(message.has_value());
        save->setEnabled(!now.trimmed().isEmpty());
        if (m_callbacks.changed) m_callbacks.changed();
    };
    if (f->keyType->input == KeyInput::multiline) {
        m_textEdit = new QPlainTextEdit(f->value, area);
        m_textEdit->setPlaceholderText(hint);
        m_textEdit->setAccessibleName(QStringLiteral("Value"));
        SecretTexts::mark(m_textEdit);
        // Enter starts a new line; Tab moves on to the next control, as in every other box.
        m_textEdit->setTabChangesFocus(true);
        // Room for four lines and 12 px around them: a line spacing of 18 gives 18 * 4 + 12 = 84.
        m_textEdit->setFixedHeight(m_textEdit->fontMetrics().lineSpacing() * 4 + 12);
        connect(m_textEdit, &QPlainTextEdit::textChanged, this,
                [this, onText] { onText(m_textEdit->toPlainText()); });
        column->addWidget(m_textEdit);
    } else {
        m_lineEdit = new QLineEdit(f->value, area);
        m_lineEdit->setPlaceholderText(hint);
        m_lineEdit->setAccessibleName(QStringLiteral("Value"));
        SecretTexts::mark(m_lineEdit);
        // A hint for input methods such as on-screen keyboards; it does not keep other characters
        // out of the box.
        if (f->keyType->input == KeyInput::number) m_lineEdit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        connect(m_lineEdit, &QLineEdit::textChanged, this, onText);
        // Enter does not pass through the Save button, so confirmValue() tests for a blank value
        // itself.
        connect(m_lineEdit, &QLineEdit::returnPressed, this, [this] { confirmValue(); });
        column->addWidget(m_lineEdit);
    }
    column->addWidget(note);
    row->addLayout(column, 1);
    if (m_callbacks.generate) {
        QToolButton* generate = iconButton(glyph::kDice, QStringLiteral("Generate"), Tone::Accent, area);
        connect(generate, &QToolButton::clicked, this, [this] {
            const auto generate = m_callbacks.generate;
            generate();
        });
        row->addWidget(generate);
    }
    row->addWidget(save);
    QToolButton* cancel = iconButton(glyph::kClose, QStringLiteral("Cancel"), Tone::Muted, area);
    row->addWidget(cancel);
    connect(save, &QToolButton::clicked, this, [this] { confirmValue(); });
    connect(cancel, &QToolButton::clicked, this, [this] { cancelValue(); });
    // Show the validator's word and the Save state for the text as it stands.
    std::optional<std::string> message;
    // The box was filled before its signal was connected, so onText has not run for this text.
    // Setting the state by hand also avoids reporting a change when nothing changed.
    if (f->keyType->validator && !f->value.isEmpty()) message = f->keyType->validator(f->value.toStdString());
    note->setText(message ? QString::fromStdString(*message) : QString());
    note->setVisible(message.has_value());
    save->setEnabled(!f->value.trimmed().isEmpty());
    return area;
}

QWidget* FieldRow::buildChips() {
    auto* chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("chipRow"));
    auto* flow = new FlowLayout(chips, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    const FieldChip selected = selectedChipFor(*field()->keyType);
    for (FieldChip chip : kFieldChips) {
        QPushButton* button = roleButton(chipLabel(chip), int(WidgetRole::OutlinedButton), chips);
        // Qt flips a checkable button before it emits clicked(), which is why the handler sets the
        // checked state again.
        button->setCheckable(true);
        button->setChecked(chip == selected);
        if (chip == selected) m_selectedChip = button;
        connect(button, &QPushButton::clicked, this, [this, chip, button] {
            // The chip shows the field's kind, not the tap: a tap that changes nothing
            // leaves it as it was.
            button->setChecked(chip == selectedChipFor(*field()->keyType));
            // The editor answers a tap by rebuilding its rows, which hands this row new
            // callbacks while the old one is still running: run a copy that outlives that.
            const auto chipTapped = m_callbacks.chipTapped;
            if (chipTapped) chipTapped(chip);
        });
        flow->addWidget(button);
    }
    return chips;
}

// The name must be in m_renameText before rebuild() runs, as the composer is created from it.
void FieldRow::startRename() {
    m_renameText = field()->shownName();
    m_renaming = true;
    rebuild();
}

// The typed name may stay in m_renameText; the next startRename() overwrites it.
void FieldRow::stopRename() {
    m_renaming = false;
    rebuild();
}

// Trimming serves the test only: " abc " is kept with its spaces, in the field and in the
// snapshot.
void FieldRow::confirmValue() {
    EditableField* f = field();
    if (!f || f->value.trimmed().isEmpty()) return;
    m_snapshot = f->value;
    m_settledFlag = true;
    rebuild();
}

// With "abc" confirmed and "abcd" typed, the list already holds "abcd"; this puts "abc" back and
// tells the editor. If nothing was ever confirmed the snapshot is empty, and the row stays open
// with an empty box and its chips.
void FieldRow::cancelValue() {
    EditableField* f = field();
    if (!f) return;
    f->value = m_snapshot;
    if (m_callbacks.changed) m_callbacks.changed();
    m_settledFlag = !m_snapshot.trimmed().isEmpty();
    rebuild();
}

}  // namespace ostrel
