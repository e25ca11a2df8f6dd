/*
 * Lets the user name a secret's field, either by picking a catalogue type or by typing a name of
 * their own. Every edit runs a refresh that checks the name, updates the confirm button and the
 * warning, and rebuilds the suggestion rows. Results leave only through the callbacks: a known
 * type through one and a free name through another. The composer does not close itself or store
 * the field; that is left to its owner.
 */
#include "application/features/secret/view/field_composer.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/features/secret/controller/field_chips.h"
#include "application/shared/case_validator.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

using domain::KeyInput;
using domain::MediaKind;

namespace {

// The length is passed along because a string view need not end in a null character.
QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

// The inner switch returns for each listed media kind, and media without a kind gets the clip. The
// last return catches enum values outside the listed cases.
char32_t iconForType(const domain::SecretKeyType& type) {
    switch (type.input) {
        case KeyInput::secret: return glyph::kKey;
        case KeyInput::date:
        case KeyInput::monthYear: return glyph::kCalendar;
        case KeyInput::number: return glyph::kDigits;
        case KeyInput::choice: return glyph::kList;
        case KeyInput::multiline: return glyph::kNotes;
        case KeyInput::text: return glyph::kText;
        case KeyInput::media:
            if (!type.mediaKind) return glyph::kClip;
            switch (*type.mediaKind) {
                case MediaKind::image: return glyph::kImage;
                case MediaKind::video: return glyph::kVideo;
                case MediaKind::audio: return glyph::kMic;
                case MediaKind::file: return glyph::kFile;
            }
    }
    return glyph::kText;
}

FieldComposer::FieldComposer(const QString& initial, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("fieldComposer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout();
    // The initial text is set before textChanged is connected, so it is not reported to the owner.
    // That is why the constructor ends with a refresh of its own.
    m_name = new QLineEdit(initial, this);
    m_name->setPlaceholderText(kHint);
    m_name->setAccessibleName(QStringLiteral("Field name"));
    m_name->setValidator(new CaseValidator(CaseValidator::Mode::Title, m_name));
    // The tag before the text is a button to assistive tools: it is named, and takes the
    // keyboard to the name it stands for.
    QAction* tag = m_name->addAction(MaterialIcons::icon(glyph::kLabel, Tone::Muted), QLineEdit::LeadingPosition);
    tag->setText(QStringLiteral("Field name"));
    connect(tag, &QAction::triggered, m_name, [this] { m_name->setFocus(Qt::OtherFocusReason); });
    top->addWidget(m_name, 1);
    m_confirm = iconButton(glyph::kCheck, QStringLiteral("Save this name"), Tone::Accent, this);
    QToolButton* cancel = iconButton(glyph::kClose, QStringLiteral("Cancel"), Tone::Muted, this);
    top->addWidget(m_confirm);
    top->addWidget(cancel);
    layout->addLayout(top);
    m_taken = textLabel(QString(), OstrelTheme::current().text.bodySmall.withTone(Tone::Danger), this);
    m_taken->setWordWrap(true);
    layout->addWidget(m_taken);
    // The rows live in their own container, so clearing its layout leaves the name field, buttons
    // and warning alone.
    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    layout->addWidget(m_list);

    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& now) {
        // This callback is optional. The others are called without a test, so the owner has to
        // supply isTaken, picked, chosen and closed.
        if (m_callbacks.textChanged) m_callbacks.textChanged(now);
        refresh();
    });
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        // A catalogue type's name typed in full picks that type, not a custom field
        // that merely bears its name.
        if (const domain::SecretKeyType* type = typeNamed(m_name->text())) {
            // A type whose label is already in use is ignored here; the warning below the field
            // already says why.
            if (!m_callbacks.isTaken(text(type->label))) m_callbacks.picked(*type);
            return;
        }
        if (!m_callbacks.isTaken(m_name->text())) m_callbacks.chosen(m_name->text());
    });
    connect(m_confirm, &QToolButton::clicked, this, [this] { choose(); });
    connect(cancel, &QToolButton::clicked, this, [this] { m_callbacks.closed(); });
    refresh();
    m_name->setFocus();
}

// Serves both the confirm button and the custom row. It reads the field afresh and trims it, so "
// Router " is reported as "Router", and it tests the name again instead of relying on the state of
// the widgets.
void FieldComposer::choose() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty() || m_callbacks.isTaken(name)) return;
    m_callbacks.chosen(name);
}

// Brings everything below the name in line with the current text. If "Router" is taken, the
// confirm button is disabled, the warning shows and the custom row is left out. An empty name also
// disables the button but gives no warning.
void FieldComposer::refresh() {
    const QString name = m_name->text().trimmed();
    const bool taken = !name.isEmpty() && m_callbacks.isTaken(name);
    m_confirm->setEnabled(!name.isEmpty() && !taken);
    m_taken->setVisible(taken);
    m_taken->setText(QStringLiteral("This secret already has a field called \u201c") + name +
                     QStringLiteral("\u201d."));

    // Old rows go first, or each keystroke would add another set below them.
    clearLayout(m_listLayout);
    // The click handlers keep these pointers, so the types must outlive the rows.
    for (const domain::SecretKeyType* type : fieldSuggestions(m_name->text())) {
        const QString label = text(type->label);
        const bool used = m_callbacks.isTaken(label);
        auto* row = new ListRow(iconForType(*type), label,
                                used ? QStringLiteral("Already used") : text(type->hint.value_or("")), m_list);
        // A used type stays visible but cannot be clicked, and its hint is replaced by the reason.
        row->setEnabled(!used);
        connect(row, &ListRow::clicked, this, [this, type] { m_callbacks.picked(*type); });
        m_listLayout->addWidget(row);
    }
    // The same condition that enables the confirm button, so both ways to a custom name appear and
    // vanish together.
    if (!name.isEmpty() && !taken) {
        auto* custom = new ListRow(glyph::kAdd, QStringLiteral("Use \u201c") + name + QStringLiteral("\u201d"),
                                   QStringLiteral("Custom field name"), m_list);
        connect(custom, &ListRow::clicked, this, [this] { choose(); });
        m_listLayout->addWidget(custom);
    }
}

}  // namespace ostrel
