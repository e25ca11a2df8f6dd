/*
 * Builds the widgets for the steps of a pairing run: waiting, search attempts, showing or typing a
 * code, the master password, and the outcome. Each stage gets its texts and callbacks in its
 * constructor and reports what the user does through those callbacks, without choosing the next
 * stage itself. The two stages with a form share one pattern: submit() runs as a detached
 * coroutine, marks the stage busy, clears the old error and awaits the callback. Since the stage
 * may be destroyed during that wait, it is checked through a QPointer before any member is touched
 * again.
 */
#include "application/features/pairing/view/pairing_stages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/pairing/view/pairing_parts.h"
#include "application/shared/centred_column.h"
#include "application/shared/glyph_view.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Puts the cancel button at the end of the column, so call it after the stage's other rows are
// added. The stage is the connection's context, which ends the connection with the stage. An empty
// callback still gives a button, whose click does nothing.
void addCancel(QWidget* stage, QVBoxLayout* column, std::function<void()> onCancel) {
    QPushButton* cancel = cancelButton(stage);
    QObject::connect(cancel, &QPushButton::clicked, stage, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
}

QLabel* errorLine(QWidget* stage, const QString& name) {
    auto* error = new QLabel(stage);
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignHCenter);
    error->setAccessibleName(name);
    OstrelTypography::apply(error, OstrelTheme::current().text.bodySmall.withTone(Tone::Danger));
    // Hidden explicitly, because the error() methods use isHidden() to tell whether a message is
    // showing.
    error->hide();
    return error;
}

// An empty text clears the line and hides it, so it takes no room in the column; any other text
// shows it.
void showError(QLabel* line, const QString& text) {
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

// Copies the text as it is now, so the button needs its label first. The accessible name then
// stays the same when setSubmitting() changes the visible text.
QPushButton* named(QPushButton* button) {
    button->setAccessibleName(button->text());
    return button;
}

// One way of the search: its icon and name, then how it fares.
class AttemptRow : public QWidget {
public:
    // Builds the row for one fixed status and has no way to update it; a changed status needs a
    // new row. A failed way, for example, gets the muted block icon and the muted text
    // "kUnavailable" holds, while a connected one gets both in the success tone.
    explicit AttemptRow(const AttemptsStage::Row& row) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 2, 4, 2);
        layout->setSpacing(10);
        layout->addWidget(new GlyphView(row.icon, Tone::Text, 20));
        auto* label = new QLabel(row.label);
        label->setAccessibleName(row.label);
        OstrelTypography::apply(label, OstrelTheme::current().text.bodyMedium);
        layout->addWidget(label, 1);
        const bool connected = row.status == link::ConnectStatus::connected;
        switch (row.status) {
        case link::ConnectStatus::trying: layout->addWidget(smallBusyBar()); break;
        case link::ConnectStatus::failed: layout->addWidget(new GlyphView(PairingGlyphs::kBlock, Tone::Muted, 16)); break;
        case link::ConnectStatus::connected:
            layout->addWidget(new GlyphView(PairingGlyphs::kCheck, Tone::Success, 16));
            break;
        }
        auto* status = new QLabel(AttemptsStage::statusText(row.status));
        status->setAccessibleName(row.label + QStringLiteral(" status"));
        OstrelTypography::apply(status,
                                OstrelTheme::current().text.bodySmall.withTone(connected ? Tone::Success : Tone::Muted));
        layout->addWidget(status);
    }
};

}  // namespace

BusyStage::BusyStage(const QString& message, std::function<void()> onCancel, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busyStage"));
    QVBoxLayout* column = stageColumn(this);
    column->addSpacing(8);
    column->addWidget(smallBusyBar(), 0, Qt::AlignHCenter);
    QLabel* text = styledLabel(message, OstrelTheme::current().text.bodyLarge);
    text->setAccessibleName(QStringLiteral("Pairing progress"));
    column->addWidget(text);
    // Here an empty callback means no cancel button at all, for waits that cannot be backed out
    // of.
    if (onCancel) addCancel(this, column, std::move(onCancel));
}

QString AttemptsStage::statusText(link::ConnectStatus status) {
    switch (status) {
    case link::ConnectStatus::trying: return kTrying;
    case link::ConnectStatus::failed: return kUnavailable;
    case link::ConnectStatus::connected: return kConnected;
    }
    // Reached only by a value outside the enumerators; it reads as still trying.
    return kTrying;
}

AttemptsStage::AttemptsStage(const QString& title, const std::vector<Row>& rows, std::function<void()> onQr,
                             std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("attemptsStage"));
    QVBoxLayout* column = stageColumn(this);
    // An empty title selects the default one, so a caller without special wording can pass an
    // empty string.
    column->addWidget(stageTitle(title.isEmpty() ? kTitle : title));
    auto* list = new QWidget;
    setRole(list, WidgetRole::Card);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(12, 8, 12, 8);
    listLayout->setSpacing(4);
    // Rows appear in the order given, and an empty list leaves an empty card.
    for (const Row& row : rows) listLayout->addWidget(new AttemptRow(row));
    column->addWidget(list);
    QPushButton* qr = named(new QPushButton(kQr));
    setRole(qr, WidgetRole::OutlinedButton);
    qr->setIcon(MaterialIcons::icon(PairingGlyphs::kQrCode, Tone::Text));
    connect(qr, &QPushButton::clicked, this, [onQr = std::move(onQr)] {
        if (onQr) onQr();
    });
    column->addWidget(qr);
    addCancel(this, column, std::move(onCancel));
}

// Without a peer name the sentence starts "Type it into your main device to confirm."
QString ShowCodeStage::textFor(const std::optional<QString>& peerName) {
    return QStringLiteral("Type it into ") + peerName.value_or(QStringLiteral("your main device")) +
           QStringLiteral(" to confirm. Only continue there if this is a device you own.");
}

ShowCodeStage::ShowCodeStage(const QString& code, const std::optional<QString>& peerName,
                             std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("showCodeStage"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(stageTitle(kTitle));
    column->addWidget(stageText(textFor(peerName)));
    // Figures of one width, so the code does not shift as it is read out.
    TextStyle style = OstrelTheme::current().text.displaySmall;
    style.letterSpacing = 8;
    style.monospace = true;
    QLabel* shown = styledLabel(code, style);
    shown->setAccessibleName(QStringLiteral("Pairing code"));
    // Lets the code be selected and copied with the mouse; the label stays read-only.
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(shown);
    column->addWidget(waitingRow(kWaiting));
    addCancel(this, column, std::move(onCancel));
}

QString EnterCodeStage::textFor(const std::optional<QString>& peerName) {
    return QStringLiteral("Type the code showing on ") + peerName.value_or(QStringLiteral("The new device")) +
           QStringLiteral(".");
}

QString EnterCodeStage::warningFor(const std::optional<QString>& peerName) {
    return QStringLiteral("This copies your entire vault \u2014 every password \u2014 to ") +
           peerName.value_or(QStringLiteral("The new device")) +
           QStringLiteral(", and keeps it in sync from now on. Only continue for a device you own.");
}

// Return in the field and a click on the button both lead to submit(), which does its own check
// against running twice. The error line sits between field and button and stays hidden until a
// code is refused.
EnterCodeStage::EnterCodeStage(const std::optional<QString>& peerName, Submit submit, std::function<void()> onCancel,
                               QWidget* parent)
    : QWidget(parent), m_submit(std::move(submit)) {
    setObjectName(QStringLiteral("enterCodeStage"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(stageTitle(kTitle));
    column->addWidget(stageText(textFor(peerName)));
    column->addWidget(new PairingNotice(PairingGlyphs::kWarning, warningFor(peerName)));
    m_field = new QLineEdit;
    m_field->setPlaceholderText(kHint);
    m_field->setAccessibleName(kHint);
    m_field->setAlignment(Qt::AlignHCenter);
    // Only a hint to input methods, such as showing a digit keypad. It does not filter what is
    // typed, so the submit callback receives the text exactly as it stands in the field.
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont font = m_field->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    m_field->setFont(font);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { detach(this, this->submit()); });
    column->addWidget(m_field);
    m_error = errorLine(this, QStringLiteral("Code error"));
    column->addWidget(m_error);
    m_button = named(filledButton(kSubmit));
    connect(m_button, &QPushButton::clicked, this, [this] { detach(this, this->submit()); });
    column->addWidget(m_button);
    addCancel(this, column, std::move(onCancel));
    // Focus given to the stage as a whole goes on to the field, so whoever shows the stage need
    // not know about the field.
    setFocusProxy(m_field);
    m_field->setFocus();
}

QString EnterCodeStage::error() const {
    // Uses isHidden() rather than isVisible(): the latter is also false while a parent is not on
    // screen, which would lose an error that is set.
    return m_error->isHidden() ? QString() : m_error->text();
}

void EnterCodeStage::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_button->setEnabled(!submitting);
    m_button->setText(submitting ? kSubmitting : kSubmit);
}

// Hands the typed code to the callback and waits for the verdict. On a refusal the form becomes
// usable again with the mismatch message; on a match it is left disabled.
QCoro::Task<void> EnterCodeStage::submit() {
    // Disabling the button does not stop Return in the field, so the flag is what keeps a second
    // check from starting while one is pending.
    if (m_submitting || !m_submit) co_return;
    QPointer<EnterCodeStage> self(this);
    setSubmitting(true);
    showError(m_error, QString());
    QCoro::Task<bool> checking = m_submit(m_field->text());
    const bool matched = co_await std::move(checking);
    // A match keeps the stage busy until the copy replaces it.
    if (!self || matched) co_return;
    setSubmitting(false);
    showError(m_error, kMismatch);
    m_field->setFocus();
    // The refused code is selected, so the next digit typed replaces it whole.
    m_field->selectAll();
}

// Asks for the device name and the master password together. The name field is prefilled from
// currentName when one is given, while focus starts in the password field, since the name can
// often stay as it is.
MasterPasswordStage::MasterPasswordStage(std::function<QCoro::Task<QString>()> currentName, Complete complete,
                                         std::function<void()> onOpened, QWidget* parent)
    : QWidget(parent), m_complete(std::move(complete)), m_onOpened(std::move(onOpened)) {
    setObjectName(QStringLiteral("masterPasswordStage"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(stageTitle(kTitle));
    column->addWidget(stageText(kText));
    auto* nameLabel = new QLabel(kNameLabel);
    OstrelTypography::apply(nameLabel, OstrelTheme::current().text.labelMedium);
    m_name = new QLineEdit;
    m_name->setAccessibleName(kNameLabel);
    nameLabel->setBuddy(m_name);
    auto* nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(6);
    nameBlock->addWidget(nameLabel);
    nameBlock->addWidget(m_name);
    column->addLayout(nameBlock);
    // textEdited fires for the user's typing but not for setText(), so the prefill in fillName()
    // does not count as an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this] { m_nameEdited = true; });
    m_password = new QLineEdit;
    m_password->setPlaceholderText(kPasswordHint);
    m_password->setAccessibleName(kPasswordHint);
    m_password->setEchoMode(QLineEdit::Password);
    // A password is typed as it is: no automatic replacements.
    m_password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(m_password, &QLineEdit::returnPressed, this, [this] { detach(this, this->submit()); });
    column->addWidget(m_password);
    m_error = errorLine(this, QStringLiteral("Master password error"));
    column->addWidget(m_error);
    m_button = named(filledButton(kOpen));
    connect(m_button, &QPushButton::clicked, this, [this] { detach(this, this->submit()); });
    column->addWidget(m_button);
    setFocusProxy(m_password);
    m_password->setFocus();
    // Comes last because fillName() writes to m_name, which has to exist by then. The form can be
    // used while the name is still being read.
    if (currentName) detach(this, fillName(std::move(currentName)));
}

// The callable is taken by value so that the coroutine's frame keeps it, and whatever it captured,
// alive while the read is suspended. A reference would dangle once the constructor returned.
QCoro::Task<void> MasterPasswordStage::fillName(std::function<QCoro::Task<QString>()> currentName) {
    QPointer<MasterPasswordStage> self(this);
    QString name;
    try {
        QCoro::Task<QString> reading = currentName();
        name = co_await std::move(reading);
    } catch (...) {
        // A name that cannot be read only leaves the field empty; the password can still be
        // entered.
        co_return;
    }
    // A name the user has begun to type wins over the stored one.
    if (!self || m_nameEdited || !m_name->text().isEmpty()) co_return;
    m_name->setText(name);
}

QString MasterPasswordStage::error() const {
    return m_error->isHidden() ? QString() : m_error->text();
}

void MasterPasswordStage::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_button->setEnabled(!submitting);
    m_button->setText(submitting ? kOpening : kOpen);
}

// Passes the password and the name to the completion callback together. Both are read before the
// wait, so edits made to the fields while the vault opens have no effect on this attempt.
QCoro::Task<void> MasterPasswordStage::submit() {
    if (m_submitting || !m_complete) co_return;
    QPointer<MasterPasswordStage> self(this);
    setSubmitting(true);
    showError(m_error, QString());
    QCoro::Task<bool> opening = m_complete(m_password->text(), m_name->text());
    const bool opened = co_await std::move(opening);
    // Has to come before the result is used, because m_onOpened is a member: if the stage went
    // away during the wait, the callback is not called.
    if (!self) co_return;
    if (opened) {
        // The stage stays in its submitting state here, so a further Return cannot start a second
        // opening while the caller moves on.
        if (m_onOpened) m_onOpened();
        co_return;
    }
    setSubmitting(false);
    showError(m_error, kWrongPassword);
    m_password->setFocus();
    // Only the password is selected for retyping; the device name keeps what was entered.
    m_password->selectAll();
}

DoneStage::DoneStage(bool joining, std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("doneStage"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(new GlyphView(PairingGlyphs::kCheckCircle, Tone::Success, 72), 0, Qt::AlignHCenter);
    column->addWidget(stageTitle(joining ? kJoined : kAdded));
    // Only the adding side gets a button. On the joining side onClose is not used, and the stage
    // just shows the result.
    if (!joining) {
        QPushButton* done = named(filledButton(kDone));
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, [onClose = std::move(onClose)] {
            if (onClose) onClose();
        });
        column->addWidget(done);
    }
}

// Offers two ways on from a failure, trying again or choosing another way, and leaves what each
// does to the callbacks. Without an error text the default message is shown.
FailedStage::FailedStage(const std::optional<QString>& error, std::function<void()> onRetry,
                         std::function<void()> onOtherWay, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("failedStage"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(new GlyphView(PairingGlyphs::kWifiOff, Tone::Muted, 72), 0, Qt::AlignHCenter);
    QLabel* message = styledLabel(error.value_or(kDefaultError), OstrelTheme::current().text.bodyLarge);
    message->setAccessibleName(QStringLiteral("Pairing error"));
    column->addWidget(message);
    QPushButton* retry = named(filledButton(kRetry));
    connect(retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    column->addWidget(retry);
    QPushButton* other = named(textButton(kOtherWay));
    connect(other, &QPushButton::clicked, this, [onOtherWay = std::move(onOtherWay)] {
        if (onOtherWay) onOtherWay();
    });
    column->addWidget(other, 0, Qt::AlignHCenter);
}

}  // namespace ostrel
