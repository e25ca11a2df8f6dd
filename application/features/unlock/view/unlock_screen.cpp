#include "application/features/unlock/view/unlock_screen.h"

#include "application/shared/centred_column.h"
#include "application/features/unlock/view/opening_curtain.h"
#include "application/features/unlock/view/unlock_dialogs.h"
#include "application/router/lock.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/ostrel_mark.h"
#include "application/shared/pattern_lock.h"
#include "application/shared/pin_pad.h"
#include "application/theme/material_icons.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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
class MethodTile : public QWidget {
public:
    MethodTile(UnlockMethod method, std::function<void()> action, QWidget* parent = nullptr)
        : QWidget(parent), m_method(method), m_action(std::move(action)) {
        setObjectName(QStringLiteral("methodTile"));
        setAccessibleName(unlockMethodLabel(method));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(unlockMethodDescription(method).isEmpty() ? 56 : 68);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint()) && m_action) m_action();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const OstrelColors& c = colors();
        const OstrelTypography& text = OstrelTheme::current().text;
        painter.setPen(QPen(c.border, 1));
        painter.setBrush(c.surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        MaterialIcons::paint(painter, QRectF(16, (height() - 24) / 2.0, 24, 24), iconOf(m_method), c.accent);
        MaterialIcons::paint(painter, QRectF(width() - 40, (height() - 24) / 2.0, 24, 24), kChevronRight,
                             c.textMuted);
        const QString description = unlockMethodDescription(m_method);
        const QRectF textArea(56, 0, width() - 104, height());
        painter.setFont(text.titleSmall.font());
        painter.setPen(c.text);
        if (description.isEmpty()) {
            painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, unlockMethodLabel(m_method));
            return;
        }
        painter.drawText(textArea.adjusted(0, 12, 0, -height() / 2.0), Qt::AlignBottom | Qt::AlignLeft,
                         unlockMethodLabel(m_method));
        painter.setFont(text.bodySmall.font());
        painter.setPen(c.textMuted);
        painter.drawText(textArea.adjusted(0, height() / 2.0 + 2, 0, 0), Qt::AlignTop | Qt::AlignLeft, description);
    }

private:
    UnlockMethod m_method;
    std::function<void()> m_action;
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
        MaterialIcons::paint(painter, QRectF(20, 20, 56, 56), kFingerprint, colors().accent);
    }
};

}  // namespace

UnlockScreen::UnlockScreen(std::unique_ptr<Unlock> unlock, std::shared_ptr<Lock> lock, QWidget* parent)
    : QWidget(parent), m_unlock(std::move(unlock)), m_lock(std::move(lock)) {
    setObjectName(QStringLiteral("unlockScreen"));
    const OstrelTypography& text = OstrelTheme::current().text;
    const OstrelColors& c = colors();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new OstrelBackdrop(nullptr, this);
    layout->addWidget(backdrop);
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
    m_reason = styledLabel(QString(), text.bodyMedium.withColor(c.textMuted));
    column->addSpacing(8);
    column->addWidget(m_reason);
    column->addSpacing(24);

    m_inputHolder = new QWidget;
    m_inputLayout = new QVBoxLayout(m_inputHolder);
    m_inputLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_inputHolder);

    m_error = styledLabel(QString(), text.bodyMedium.withColor(c.danger));
    m_error->setObjectName(QStringLiteral("unlockError"));
    column->addSpacing(12);
    column->addWidget(m_error);
    m_lockout = styledLabel(QString(), text.bodyMedium.withColor(c.textMuted));
    m_lockout->setObjectName(QStringLiteral("unlockLockout"));
    column->addWidget(m_lockout);

    m_biometricButton = new QPushButton;
    m_biometricButton->setIcon(MaterialIcons::icon(kFingerprint, c.accent, 28));
    m_biometricButton->setIconSize(QSize(28, 28));
    m_biometricButton->setToolTip(kUseBiometric);
    m_biometricButton->setAccessibleName(kUseBiometric);
    setRole(m_biometricButton, WidgetRole::TextButton);
    connect(m_biometricButton, &QPushButton::clicked, this, [this] { m_unlock->submitBiometric(); });
    column->addWidget(m_biometricButton, 0, Qt::AlignHCenter);

    m_anotherMethod = textButton(kAnotherMethod);
    connect(m_anotherMethod, &QPushButton::clicked, this, [this] { m_unlock->showChooser(); });
    column->addWidget(m_anotherMethod, 0, Qt::AlignHCenter);

    m_startOver = textButton(kStartOver);
    m_startOver->setStyleSheet(QStringLiteral("color: %1;").arg(c.textMuted.name()));
    connect(m_startOver, &QPushButton::clicked, this, &UnlockScreen::confirmStartOver);
    column->addWidget(m_startOver, 0, Qt::AlignHCenter);

    connect(m_unlock.get(), &Unlock::changed, this, &UnlockScreen::onUnlockChanged);
    connect(m_lock.get(), &Lock::changed, this, &UnlockScreen::refresh);
    refresh();
}

UnlockScreen::~UnlockScreen() {
    // Dialogs and the input go first: their callbacks reach the holder.
    delete m_openDialog.data();
    delete m_startOverDialog.data();
    disconnect(m_unlock.get(), nullptr, this, nullptr);
}

void UnlockScreen::setSettings(std::optional<AppSettings> settings) {
    m_settings = std::move(settings);
    if (m_settings && !m_offered) offerFirstMethod();
    refresh();
}

std::vector<UnlockMethod> UnlockScreen::methods() const {
    if (!m_settings) return {};
    return m_unlock->availableMethods(*m_settings);
}

std::optional<QString> UnlockScreen::reason() const {
    if (const auto* locked = std::get_if<VaultLocked>(&m_lock->state())) return locked->reason;
    return std::nullopt;
}

void UnlockScreen::onUnlockChanged(const UnlockState& previous) {
    const UnlockState& next = m_unlock->state();
    if (next.duressPending && !previous.duressPending) {
        // After the current change has been drawn, without a nested event loop.
        QTimer::singleShot(0, this, &UnlockScreen::confirmOpen);
    }
    if (next.error && next.error != previous.error) clearPinPad();
    refresh();
}

void UnlockScreen::refresh() {
    const UnlockState& state = m_unlock->state();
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
    if (curtain) return;

    const std::optional<QString> why = reason();
    m_reason->setText(why.value_or(QString()));
    m_reason->setVisible(why.has_value());

    const std::vector<UnlockMethod> available = methods();
    const std::pair<bool, UnlockMethod> key{state.choosing, state.method};
    if (m_inputKey != key || (state.choosing && available != m_inputMethods)) {
        m_inputKey = key;
        m_inputMethods = available;
        rebuildInput();
    }
    updateInputEnabled();

    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    const std::optional<QString> lockout = state.lockoutMessage();
    m_lockout->setText(lockout.value_or(QString()));
    m_lockout->setVisible(lockout.has_value());

    const bool offersBiometric = std::find(available.begin(), available.end(), UnlockMethod::biometric) !=
                                 available.end();
    m_biometricButton->setVisible(!state.choosing && state.method != UnlockMethod::biometric && offersBiometric);
    m_anotherMethod->setVisible(!state.choosing && available.size() > 1);
}

void UnlockScreen::rebuildInput() {
    if (m_input) {
        m_inputLayout->removeWidget(m_input);
        m_input->deleteLater();
    }
    const UnlockState& state = m_unlock->state();
    m_input = state.choosing ? buildChooser(m_inputMethods) : buildInput();
    m_inputLayout->addWidget(m_input);
    m_input->show();
    if (isVisible()) fadeInContent(m_input);
    if (m_password) m_password->setFocus();
}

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
        again->setObjectName(QStringLiteral("biometricTryAgain"));
        connect(again, &QPushButton::clicked, this, [this] { m_unlock->submitBiometric(); });
        column->addWidget(again, 0, Qt::AlignHCenter);
        break;
    }
    case UnlockMethod::pin: {
        auto* pad = new PinPad(kMinPin, kMaxPin);
        connect(pad, &PinPad::submitted, this, [this](const QString& digits) { m_unlock->submitPassword(digits); });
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
        column->addWidget(new MethodTile(method, [this, method] {
            m_unlock->chooseMethod(method);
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
}

void UnlockScreen::offerFirstMethod() {
    m_offered = true;
    QPointer<UnlockScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_settings) return;
        const auto* locked = std::get_if<VaultLocked>(&self->m_lock->state());
        const bool offered = locked ? locked->offerBiometrics : true;
        if (self->m_settings->biometricEnabled && offered) {
            self->m_unlock->submitBiometric();
        } else {
            self->m_unlock->chooseMethod(UnlockMethod::password);
        }
    });
}

void UnlockScreen::submitTypedPassword() {
    if (!m_password || !m_password->isEnabled()) return;
    const QString typed = m_password->text();
    m_password->clear();
    m_unlock->submitPassword(typed);
}

void UnlockScreen::clearPinPad() {
    // Every new error empties the pad, so each failure starts from nothing.
    if (m_pinPad) m_pinPad->clear();
}

void UnlockScreen::confirmOpen() {
    if (m_openDialog || !m_unlock->state().duressPending) return;
    m_openDialog = new OpenVaultDialog(this);
    m_openDialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UnlockScreen> self(this);
    connect(m_openDialog, &QDialog::finished, this, [self](int result) {
        if (!self) return;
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
    if (m_startOverDialog) return;
    m_startOverDialog = new StartOverDialog(this);
    m_startOverDialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UnlockScreen> self(this);
    connect(m_startOverDialog, &QDialog::finished, this, [self](int result) {
        if (!self) return;
        self->m_startOverDialog = nullptr;
        if (result == QDialog::Accepted) self->m_unlock->startOver();
    });
    m_startOverDialog->open();
}

}  // namespace ostrel
