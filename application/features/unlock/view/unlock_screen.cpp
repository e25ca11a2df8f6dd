/*
 * Draws the unlock holder's state and turns what the user does into calls on it. The constructor
 * builds the fixed column once; after that refresh() brings the screen in line whenever the
 * holder, the lock or the settings change, swapping the form for the opening curtain and
 * rebuilding the input only when a different one is needed. Typed text, digits and patterns all
 * leave through submitPassword(), and outcomes come back through the holder's changed signal. The
 * first method is offered once, after settings arrive. Both dialogs open without blocking and
 * answer through their finished signal.
 */
#include "application/features/unlock/view/unlock_screen.h"

#include "application/shared/centred_column.h"
#include "application/features/unlock/view/opening_curtain.h"
#include "application/features/unlock/view/unlock_dialogs.h"
#include "application/router/lock.h"
#include "application/shared/card_button.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/ostrel_mark.h"
#include "application/shared/pattern_lock.h"
#include "application/shared/pin_pad.h"
#include "application/theme/material_icons.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include <algorithm>

namespace ostrel {

namespace {

constexpr int kMinPin = 4;
constexpr int kMaxPin = 12;
constexpr int kMinPatternPoints = 4;
constexpr int kPatternSize = 280;
constexpr int kPatternHoldMs = 500;
constexpr char32_t kFingerprint = 0xE90D;
constexpr char32_t kDialpad = 0xE0BC;
constexpr char32_t kPatternIcon = 0xF043;
constexpr char32_t kPasswordIcon = 0xF042;
constexpr char32_t kChevronRight = 0xE5CC;

char32_t iconOf(UnlockMethod method) {
    switch (method) {
    case UnlockMethod::biometric: return kFingerprint;
    case UnlockMethod::pin: return kDialpad;
    case UnlockMethod::pattern: return kPatternIcon;
    case UnlockMethod::password: return kPasswordIcon;
    }
    return kPasswordIcon;
}

// One method in the chooser: a card with its icon, label, description and a chevron.
class MethodTile : public CardButton {
public:
    MethodTile(UnlockMethod method, std::function<void()> action, QWidget* parent = nullptr)
        : CardButton(unlockMethodLabel(method), parent), m_method(method) {
        setObjectName(QStringLiteral("methodTile"));
        // Methods without a description get a one-line card of 56 pixels, the others 68 for two
        // lines.
        setFixedHeight(unlockMethodDescription(method).isEmpty() ? 56 : 68);
        connect(this, &QAbstractButton::clicked, this, std::move(action));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const OstrelColors& c = colors();
        const OstrelTypography& text = OstrelTheme::current().text;
        paintCard(painter, c.surface, c.border, 1);
        MaterialIcons::paint(painter, QRectF(16, (height() - 24) / 2.0, 24, 24), iconOf(m_method), c.accent);
        MaterialIcons::paint(painter, QRectF(width() - 40, (height() - 24) / 2.0, 24, 24), kChevronRight,
                             c.textMuted);
        const QString description = unlockMethodDescription(m_method);
        // The text starts at 56: a margin of 16, the icon's 24 and a gap of 16. It ends 48 before
        // the right edge, which leaves 8 pixels to the chevron at width() - 40.
        const QRectF textArea(56, 0, width() - 104, height());
        painter.setFont(text.titleSmall.font());
        painter.setPen(c.text);
        if (description.isEmpty()) {
            painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, this->text());
            return;
        }
        // The two lines meet around the middle of the card. At a height of 68 the label sits on
        // the bottom of the band from 12 to 34, and the description hangs from 36.
        painter.drawText(textArea.adjusted(0, 12, 0, -height() / 2.0), Qt::AlignBottom | Qt::AlignLeft, this->text());
        painter.setFont(text.bodySmall.font());
        painter.setPen(c.textMuted);
        painter.drawText(textArea.adjusted(0, height() / 2.0 + 2, 0, 0), Qt::AlignTop | Qt::AlignLeft, description);
    }

private:
    UnlockMethod m_method;
};

// The large fingerprint on a soft accent disc.
class FingerprintBadge : public QWidget {
public:
    explicit FingerprintBadge(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(96, 96); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors().accentSoft);
        painter.drawEllipse(rect());
        // 20 + 56 + 20 makes up the badge's 96 pixels, so the glyph is centred on the disc.
        MaterialIcons::paint(painter, QRectF(20, 20, 56, 56), kFingerprint, colors().accent);
    }
};


}  // namespace

// Both the holder and the lock must be non-null: their signals are connected and their states read
// before the constructor returns.
UnlockScreen::UnlockScreen(std::unique_ptr<Unlock> unlock, std::shared_ptr<Lock> lock, QWidget* parent)
    : QWidget(parent), m_unlock(std::move(unlock)), m_lock(std::move(lock)) {
    setObjectName(QStringLiteral("unlockScreen"));
    const OstrelTypography& text = OstrelTheme::current().text;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new OstrelBackdrop(nullptr, this);
    layout->addWidget(backdrop);
    // The stage holds the form and, during an attempt, the curtain in its place, while the
    // backdrop behind them stays put.
    m_stage = new QWidget;
    m_stageLayout = new QVBoxLayout(m_stage);
    m_stageLayout->setContentsMargins(0, 0, 0, 0);
    backdrop->setChild(m_stage);
    auto* page = new CentredColumn(380, 24);
    m_form = page;
    m_stageLayout->addWidget(page);
    QVBoxLayout* column = page->column();

    column->addWidget(new OstrelMark(96), 0, Qt::AlignHCenter);
    column->addWidget(styledLabel(kTitle, text.headlineMedium));
    m_reason = styledLabel(QString(), text.bodyMedium.withTone(Tone::Muted));
    column->addSpacing(8);
    column->addWidget(m_reason);
    column->addSpacing(24);

    m_inputHolder = new QWidget;
    m_inputLayout = new QVBoxLayout(m_inputHolder);
    m_inputLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_inputHolder);

    m_error = styledLabel(QString(), text.bodyMedium.withTone(Tone::Danger));
    m_error->setObjectName(QStringLiteral("unlockError"));
    column->addSpacing(12);
    column->addWidget(m_error);
    m_lockout = styledLabel(QString(), text.bodyMedium.withTone(Tone::Muted));
    m_lockout->setObjectName(QStringLiteral("unlockLockout"));
    column->addWidget(m_lockout);
    // The lines keep their room while empty, so that the column does not move when an
    // error or the countdown comes and goes.
    for (QLabel* line : {m_error, m_lockout}) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        // An empty label gives no line of text to measure, so one letter stands in just long
        // enough to fix the minimum height at one line.
        line->setText(QStringLiteral("X"));
        line->setMinimumHeight(line->sizeHint().height());
        line->clear();
    }
    column->addSpacing(8);

    m_biometricButton = new QPushButton;
    m_biometricButton->setIcon(MaterialIcons::icon(kFingerprint, Tone::Accent));
    m_biometricButton->setIconSize(QSize(24, 24));
    m_biometricButton->setToolTip(kUseBiometric);
    m_biometricButton->setAccessibleName(kUseBiometric);
    setRole(m_biometricButton, WidgetRole::TextButton);
    // The returned task can be dropped: a QCoro coroutine starts at once and runs on without it,
    // and its outcome arrives through the changed signal. The same holds for the other attempts
    // started from this screen.
    connect(m_biometricButton, &QPushButton::clicked, this, [this] { m_unlock->submitBiometric(); });

    m_anotherMethod = textButton(kAnotherMethod);
    connect(m_anotherMethod, &QPushButton::clicked, this, [this] { m_unlock->showChooser(); });

    m_startOver = textButton(kStartOver);
    setTone(m_startOver, Tone::Muted);
    connect(m_startOver, &QPushButton::clicked, this, &UnlockScreen::confirmStartOver);

    // The secondary actions share one row, so that the PIN pad with an error and the
    // countdown fits a window 720 pixels high.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    for (QPushButton* button : {m_biometricButton, m_anotherMethod, m_startOver}) actions->addWidget(button);
    actions->addStretch(1);
    column->addLayout(actions);

    connect(m_unlock.get(), &Unlock::changed, this, &UnlockScreen::onUnlockChanged);
    connect(m_lock.get(), &Lock::changed, this, &UnlockScreen::refresh);
    // The signals report later changes only, so the first state is drawn here.
    refresh();
}

UnlockScreen::~UnlockScreen() {
    if (m_password) wipeTypedField(*m_password);
    // Dialogs and the input go first: their callbacks reach the holder.
    delete m_openDialog.data();
    delete m_startOverDialog.data();
    // The holder is a member and outlives this body; once disconnected, nothing it emits on its
    // way out can redraw a screen that is being destroyed.
    disconnect(m_unlock.get(), nullptr, this, nullptr);
}

// Only the first settings to arrive trigger the offer. Later ones just redraw, which is how a
// method switched on or off reaches an open chooser.
void UnlockScreen::setSettings(std::optional<AppSettings> settings) {
    m_settings = std::move(settings);
    if (m_settings && !m_offered) offerFirstMethod();
    refresh();
}

// Empty until settings arrive, which also keeps the biometric and "another method" buttons hidden.
std::vector<UnlockMethod> UnlockScreen::methods() const {
    if (!m_settings) return {};
    return m_unlock->availableMethods(*m_settings);
}

std::optional<QString> UnlockScreen::reason() const {
    if (const auto* locked = std::get_if<VaultLocked>(&m_lock->state())) return locked->reason;
    return std::nullopt;
}

// Works on the difference between two states, because this runs after every change and most of its
// steps must happen once per event.
void UnlockScreen::onUnlockChanged(const UnlockState& previous) {
    const UnlockState& next = m_unlock->state();
    // Only the step from false to true asks the question; other changes while the answer is
    // awaited would otherwise queue it again.
    if (next.duressPending && !previous.duressPending) {
        // After the current change has been drawn, without a nested event loop.
        QTimer::singleShot(0, this, &UnlockScreen::confirmOpen);
    }
    // An error that merely persists, for instance while only the countdown moves, leaves the pad
    // alone.
    if (next.error && next.error != previous.error) clearPinPad();
    refresh();
}

void UnlockScreen::refresh() {
    const UnlockState& state = m_unlock->state();
    // Going from busy to opening keeps this true, so one curtain covers both phases and its slow
    // timer is not restarted between them.
    const bool curtain = state.busy || state.opening;
    if (curtain && !m_curtain) {
        m_curtain = new OpeningCurtain([this] { m_unlock->abandonOpening(); });
        m_stageLayout->addWidget(m_curtain);
        m_form->hide();
        m_curtain->show();
    } else if (!curtain && m_curtain) {
        delete m_curtain.data();
        m_form->show();
    }
    // The form is hidden behind the curtain and is left as it was; the refresh that removes the
    // curtain brings it up to date.
    if (curtain) return;

    const std::optional<QString> why = reason();
    m_reason->setText(why.value_or(QString()));
    m_reason->setVisible(why.has_value());

    const std::vector<UnlockMethod> available = methods();
    // A rebuild throws away what was typed, so it is tied to this pair. When an error appears
    // under the password field the pair stays {false, password} and the field survives. The list
    // of methods counts only while the chooser shows it.
    const std::pair<bool, UnlockMethod> key{state.choosing, state.method};
    if (m_inputKey != key || (state.choosing && available != m_inputMethods)) {
        m_inputKey = key;
        m_inputMethods = available;
        rebuildInput();
    }
    // Must follow a rebuild: new controls start enabled, even in the middle of a lock-out.
    updateInputEnabled();

    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    const std::optional<QString> lockout = state.lockoutMessage();
    m_lockout->setText(lockout.value_or(QString()));
    m_lockout->setVisible(lockout.has_value());

    const bool offersBiometric = std::find(available.begin(), available.end(), UnlockMethod::biometric) !=
                                 available.end();
    // The biometric input has its own "try again" button, so this shortcut appears only beside the
    // other inputs.
    m_biometricButton->setVisible(!state.choosing && state.method != UnlockMethod::biometric && offersBiometric);
    // With a single method there is nothing to choose between.
    m_anotherMethod->setVisible(!state.choosing && available.size() > 1);
}

void UnlockScreen::rebuildInput() {
    if (m_password) wipeTypedField(*m_password);
    if (m_input) {
        m_inputLayout->removeWidget(m_input);
        // Deleted later, not now, because the rebuild can run inside a signal of the very control
        // it replaces: a click on a method tile calls chooseMethod(), whose change leads here.
        m_input->deleteLater();
    }
    // The old input's controls linger until deleted: nothing may reach them now.
    m_password = nullptr;
    m_unlockButton = nullptr;
    m_pinPad = nullptr;
    m_patternLock = nullptr;
    const UnlockState& state = m_unlock->state();
    m_input = state.choosing ? buildChooser(m_inputMethods) : buildInput();
    m_inputLayout->addWidget(m_input);
    m_input->show();
    // The first build happens in the constructor, before the screen is visible, and needs no fade.
    if (isVisible()) fadeInContent(m_input);
    // The keyboard goes straight to the new input: typing a password or a PIN, drawing a
    // pattern with the arrow keys, or picking a method.
    focusInput();
}

// At most one of the three pointers is set, since rebuildInput() clears them all and buildInput()
// sets the one it needs. With none set, the first card of the chooser is taken; if there is no
// card either, the focus stays where it is.
void UnlockScreen::focusInput() {
    QWidget* first = m_password ? static_cast<QWidget*>(m_password.data())
                     : m_pinPad ? static_cast<QWidget*>(m_pinPad.data())
                     : m_patternLock ? static_cast<QWidget*>(m_patternLock.data())
                     : m_input ? m_input->findChild<CardButton*>()
                               : nullptr;
    if (first) first->setFocus();
}

// Each typed input records its control in a member, through which the other methods enable, focus
// or clear it. The returned box has no parent until rebuildInput() adds it to the layout.
QWidget* UnlockScreen::buildInput() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const OstrelTypography& text = OstrelTheme::current().text;
    switch (m_unlock->state().method) {
    case UnlockMethod::biometric: {
        column->addWidget(new FingerprintBadge, 0, Qt::AlignHCenter);
        column->addWidget(styledLabel(kConfirmItsYou, text.titleMedium));
        auto* again = textButton(kTryAgain);
        // updateInputEnabled() finds the button by this name, as no member points to it; the two
        // strings must stay the same.
        again->setObjectName(QStringLiteral("biometricTryAgain"));
        connect(again, &QPushButton::clicked, this, [this] { m_unlock->submitBiometric(); });
        column->addWidget(again, 0, Qt::AlignHCenter);
        break;
    }
    case UnlockMethod::pin: {
        auto* pad = new PinPad(kMinPin, kMaxPin);
        connect(pad, &PinPad::submitted, this, [this](const QString& digits) {
            // The text is passed by value, so emptying the pad afterwards does not touch the
            // attempt. The holder gets a PIN or a pattern just as it gets a password, as plain
            // text.
            m_unlock->submitPassword(digits);
            // Handed over, the digits leave the pad, as a submitted password leaves its field.
            clearPinPad();
        });
        m_pinPad = pad;
        column->addWidget(pad, 0, Qt::AlignHCenter);
        break;
    }
    case UnlockMethod::pattern: {
        auto* lock = new PatternLock(kMinPatternPoints, kPatternSize, kPatternHoldMs);
        connect(lock, &PatternLock::completed, this,
                [this](const QString& pattern) { m_unlock->submitPassword(pattern); });
        m_patternLock = lock;
        column->addWidget(lock, 0, Qt::AlignHCenter);
        break;
    }
    case UnlockMethod::password: {
        m_password = new QLineEdit;
        m_password->setObjectName(QStringLiteral("unlockPassword"));
        m_password->setPlaceholderText(kPasswordHint);
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setText(roomForTypedText());
        // textEdited fires only for the user's own edits. With textChanged, the setText() in
        // submitTypedPassword() would dismiss an error too.
        connect(m_password, &QLineEdit::textEdited, this, [this] { m_unlock->dismissError(); });
        connect(m_password, &QLineEdit::returnPressed, this, &UnlockScreen::submitTypedPassword);
        column->addWidget(m_password);
        m_unlockButton = filledButton(kUnlock);
        connect(m_unlockButton, &QPushButton::clicked, this, &UnlockScreen::submitTypedPassword);
        column->addWidget(m_unlockButton);
        break;
    }
    }
    return box;
}

QWidget* UnlockScreen::buildChooser(const std::vector<UnlockMethod>& methods) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(styledLabel(kChooserTitle, OstrelTheme::current().text.titleMedium));
    column->addSpacing(8);
    for (UnlockMethod method : methods) {
        // The method is captured by value because the tile is clicked long after the loop has
        // ended.
        column->addWidget(new MethodTile(method, [this, method] {
            m_unlock->chooseMethod(method);
            // A biometric check needs no typing, so picking it starts it at once; the other
            // methods wait for input.
            if (method == UnlockMethod::biometric) m_unlock->submitBiometric();
        }));
    }
    return box;
}

void UnlockScreen::updateInputEnabled() {
    const bool enabled = !m_unlock->state().lockedOut();
    if (m_password) m_password->setEnabled(enabled);
    if (m_unlockButton) m_unlockButton->setEnabled(enabled);
    if (m_pinPad) m_pinPad->setEnabled(enabled);
    if (m_patternLock) m_patternLock->setEnabled(enabled);
    if (auto* again = m_input ? m_input->findChild<QPushButton*>(QStringLiteral("biometricTryAgain")) : nullptr) {
        again->setEnabled(enabled);
    }
    // Disabling the focused field sent the keyboard elsewhere: when the lock-out ends it
    // comes back, so what the user types next is not lost.
    if (enabled && std::exchange(m_inputLockedOut, false)) focusInput();
    if (!enabled) m_inputLockedOut = true;
}

void UnlockScreen::offerFirstMethod() {
    // Set before the timer fires, so settings that arrive twice in quick succession still queue a
    // single offer.
    m_offered = true;
    QPointer<UnlockScreen> self(this);
    // Waits for the event loop, so that the offer does not run inside setSettings(). The settings
    // and the lock state are read when it fires, not when it is queued.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_settings) return;
        const auto* locked = std::get_if<VaultLocked>(&self->m_lock->state());
        // A lock state other than VaultLocked does not hold the offer back. With biometrics
        // enabled but offerBiometrics false, the user gets the password field instead of a prompt.
        const bool offered = locked ? locked->offerBiometrics : true;
        if (self->m_settings->biometricEnabled && offered) {
            self->m_unlock->submitBiometric();
        } else {
            // A new unlock state already has biometric as its method, so only this branch has to
            // choose one.
            self->m_unlock->chooseMethod(UnlockMethod::password);
        }
    });
}

void UnlockScreen::submitTypedPassword() {
    // Return and the button both lead here; a field disabled by a lock-out submits nothing.
    if (!m_password || !m_password->isEnabled()) return;
    QString typed = m_password->text();
    // Unlike clear(), setText() also drops the field's edit history, whose steps hold the
    // typed characters; the text itself is handed over whole and zeroed by the unlock.
    m_password->setText(roomForTypedText());
    // Comes last because the attempt can change the state, and with it this screen, before the
    // call returns; by then the field no longer holds the text.
    m_unlock->submitPassword(std::move(typed));
}

void UnlockScreen::clearPinPad() {
    // Every attempt and every new error empties the pad, so each try starts from nothing.
    if (m_pinPad) m_pinPad->clear();
}

void UnlockScreen::confirmOpen() {
    // Checked again because this runs from a queued timer: the question may have been settled, or
    // its dialog opened, in the meantime.
    if (m_openDialog || !m_unlock->state().duressPending) return;
    m_openDialog = new OpenVaultDialog(this);
    m_openDialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UnlockScreen> self(this);
    // finished covers every way of closing the dialog, so Cancel and Escape both count as a
    // refusal. Deleting the dialog along with the screen does not emit it and gives no answer.
    connect(m_openDialog, &QDialog::finished, this, [self](int result) {
        if (!self) return;
        // Cleared before the answer is passed on: the closed dialog is deleted only later, and
        // until then it would keep confirmOpen() from asking a new question.
        self->m_openDialog = nullptr;
        if (result == QDialog::Accepted) {
            self->m_unlock->confirmDuress();
        } else {
            self->m_unlock->dismissDuress();
        }
    });
    // Window-modal and non-blocking: the idle lock and timers keep running meanwhile.
    m_openDialog->open();
}

void UnlockScreen::confirmStartOver() {
    // A second click while the question is open does not stack another dialog.
    if (m_startOverDialog) return;
    m_startOverDialog = new StartOverDialog(this);
    m_startOverDialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UnlockScreen> self(this);
    connect(m_startOverDialog, &QDialog::finished, this, [self](int result) {
        if (!self) return;
        self->m_startOverDialog = nullptr;
        // Accepting requires the confirm button, which is enabled only while the phrase matches;
        // any other ending leaves everything as it was.
        if (result == QDialog::Accepted) self->m_unlock->startOver();
    });
    m_startOverDialog->open();
}

}  // namespace ostrel
