/*
 * Shows the setup wizard, one page widget per step, on a backdrop with a floating message near the
 * bottom. Pages turn clicks and entries into calls on Setup; Setup answers by emitting changed,
 * and onChanged swaps the page when the step differs, then lets the current one follow the new
 * state. Password pages and code pages compare two entries themselves, so the holder gets a
 * password or code only after it was given twice. The coroutines that pages start are not awaited
 * here: their outcome comes back as state.
 */
#include "application/features/setup/view/setup_screen.h"

#include "application/features/pairing/view/join_pairing_panel.h"
#include "application/features/setup/controller/device_name.h"
#include "application/shared/card_button.h"
#include "application/shared/centred_column.h"
#include "application/shared/glyph_view.h"
#include "application/shared/obscured_field.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/ostrel_mark.h"
#include "application/shared/pattern_lock.h"
#include "application/shared/pin_pad.h"
#include "application/theme/material_icons.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"

#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr char32_t kInfoOutline = 0xE88F;
constexpr char32_t kRadioChecked = 0xE837;
constexpr char32_t kRadioUnchecked = 0xE836;

const QString kPasswordsDiffer = QStringLiteral("The two passwords do not match");

// Made without a parent; the page's layout takes it into the page when it is added.
QLineEdit* passwordField(const QString& hint) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(hint);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// A choice of the wizard: a card with a radio mark, a title and a line under it.
class ChoiceCard : public CardButton {
public:
    ChoiceCard(const QString& title, const QString& subtitle, std::function<void()> onTap)
        : CardButton(title), m_subtitle(subtitle) {
        setFixedHeight(76);
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    }
    // A click does not select the card by itself. It calls the holder, and the page's follow sets
    // the mark from the new state; the welcome cards, whose page follows nothing, keep the empty
    // mark.
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const OstrelColors& c = colors();
        const OstrelTypography& text = OstrelTheme::current().text;
        paintCard(painter, m_selected ? c.accentSoft : c.surface, m_selected ? c.accent : c.border,
                  m_selected ? 2 : 1);
        MaterialIcons::paint(painter, QRectF(16, (height() - 24) / 2.0, 24, 24),
                             m_selected ? kRadioChecked : kRadioUnchecked, m_selected ? c.accent : c.textMuted);
        // The text starts at 56: 16 of margin, 24 of mark and 16 of gap; 72 also takes off 16 on
        // the right. A card 400 wide leaves 328 for the text. Title and subtitle share this
        // rectangle, 44 high, one held to its top and the other to its bottom.
        const QRectF area(56, 16, width() - 72, height() - 32);
        painter.setFont(text.titleSmall.font());
        painter.setPen(m_selected ? c.onAccentSoft : c.text);
        painter.drawText(area, Qt::AlignTop | Qt::AlignLeft, this->text());
        painter.setFont(text.bodySmall.font());
        painter.setPen(m_selected ? c.onAccentSoft : c.textMuted);
        painter.drawText(area, Qt::AlignBottom | Qt::AlignLeft | Qt::TextWordWrap, m_subtitle);
    }

private:
    QString m_subtitle;
    bool m_selected = false;
};

// One page of the wizard. It follows the holder's state in place until the step changes.
class StepPage : public QWidget {
public:
    // Makes the layout first, so that the constructors of derived pages can add their widgets in
    // order from top to bottom.
    StepPage(SetupScreen& screen) : m_screen(screen) {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
    }
    // Called after each change and once right after the page is built, so the constructor must
    // have made the widgets it uses.
    virtual void follow(const SetupState& state) = 0;
    // Gives the keyboard to the page's first input, once the page is on screen.
    void takeFocus() {
        if (m_firstFocus) m_firstFocus->setFocus();
    }

protected:
    Setup& setup() { return m_screen.setup(); }

    // Must run before retitle, which writes to the two labels made here.
    void header(const QString& title, const QString& subtitle, bool showMark) {
        const OstrelTypography& text = OstrelTheme::current().text;
        if (showMark) m_layout->addWidget(new OstrelMark(72), 0, Qt::AlignHCenter);
        m_title = styledLabel(title, text.headlineMedium);
        m_subtitle = styledLabel(subtitle, text.bodyMedium.withTone(Tone::Muted));
        m_layout->addWidget(m_title);
        m_layout->addWidget(m_subtitle);
        m_layout->addSpacing(12);
    }
    void retitle(const QString& title, const QString& subtitle) {
        m_title->setText(title);
        m_subtitle->setText(subtitle);
    }
    // Adds the line at the layout's current end, so the place of this call in a constructor
    // decides where errors appear. Hidden on its own, it stays hidden when the page is shown.
    QLabel* errorLine() {
        QLabel* label = styledLabel(QString(), OstrelTheme::current().text.bodyMedium.withTone(Tone::Danger));
        label->setObjectName(QStringLiteral("setupError"));
        label->hide();
        m_layout->addWidget(label);
        return label;
    }
    static void showError(QLabel* line, const std::optional<QString>& error) {
        line->setText(error.value_or(QString()));
        line->setVisible(error.has_value());
    }
    void notice(const QString& message) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("setupNotice"));
        setRole(box, WidgetRole::Notice);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        row->addWidget(new GlyphView(kInfoOutline, Tone::Muted, 18), 0, Qt::AlignTop);
        QLabel* line = styledLabel(message, OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
        line->setAlignment(Qt::AlignLeft);
        row->addWidget(line, 1);
        m_layout->addWidget(box);
    }

    SetupScreen& m_screen;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPointer<QWidget> m_firstFocus;
};

class WelcomePage : public StepPage {
public:
    explicit WelcomePage(SetupScreen& screen) : StepPage(screen) {
        header(QStringLiteral("Welcome to Ostrel"),
               QStringLiteral("Start a new vault, or bring this device into one you already have on another device."),
               true);
        m_layout->addWidget(new ChoiceCard(QStringLiteral("Create a new vault"), QStringLiteral("This is my first device."),
                                           [this] { setup().chooseCreate(); }));
        m_layout->addWidget(new ChoiceCard(QStringLiteral("Add this device to an existing vault"),
                                           QStringLiteral("Copy everything from another device I already use."),
                                           [this] { setup().chooseJoin(); }));
    }
    void follow(const SetupState&) override {}
};

class JoinPage : public StepPage {
public:
    JoinPage(SetupScreen& screen, const SetupScreen::PairingViewFactory& pairingView) : StepPage(screen) {
        header(QStringLiteral("Add this device"),
               QStringLiteral("Make sure your other device is unlocked and on the same Wi-Fi. A code will appear here "
                              "to type into it."),
               false);
        // The callback refers to this page. The view that receives it becomes a child of the page
        // below, so the two go together.
        auto onJoined = [this] { setup().continueAfterJoin(); };
        QWidget* view = pairingView ? pairingView(onJoined) : nullptr;
        // No factory, or one that returns null, leaves a plain line of text in the view's place.
        if (!view) {
            view = styledLabel(QStringLiteral("Looking for your other device\u2026"),
                               OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted));
        }
        // Null for the plain text and for a view of another class; goBack then leads straight to
        // the welcome.
        m_panel = qobject_cast<JoinPairingPanel*>(view);
        m_layout->addWidget(view);
        auto* back = textButton(QStringLiteral("Back"));
        connect(back, &QPushButton::clicked, this, [this] { goBack(); });
        m_layout->addWidget(back, 0, Qt::AlignHCenter);
        // Esc goes back as "Back" does.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Esc works from the page and from the widgets inside it, the pairing view among them, and
        // not while the focus is elsewhere.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] { goBack(); });
    }
    void follow(const SetupState&) override {}

private:
    // Pairing steps back first (a later start choice, or a run it cancels); only from its
    // first choices does the page return to the welcome.
    void goBack() {
        if (m_panel && m_panel->back()) return;
        setup().backToWelcome();
    }

    QPointer<JoinPairingPanel> m_panel;
};

// A step that takes a password typed twice: the two entries must match before the holder
// sees them, and a mismatch says so under the fields until the next try.
class PasswordPairPage : public StepPage {
protected:
    using StepPage::StepPage;

    // The two entries, and what to do with them once they match.
    virtual QString entry() const = 0;
    virtual QString confirmation() const = 0;
    // Called by check alone, right after the entries proved equal, so an override can pass on
    // either one.
    virtual void submitPair() = 0;

    // The error line and the action button, under the two fields.
    void addAction(const QString& label) {
        // Sets the two pointers followPair uses without a test, so a derived constructor must call
        // addAction before the first follow.
        m_error = errorLine();
        m_button = filledButton(label);
        connect(m_button, &QPushButton::clicked, this, [this] { check(); });
        m_layout->addWidget(m_button);
    }
    // Return in the confirmation field counts as the button while the button is enabled.
    void confirmationSubmitted() {
        // Return reaches this even while the button is disabled; without the test a second
        // submission could start while the first is still running.
        if (m_button->isEnabled()) check();
    }
    // The mismatch, else the holder's error (a password that could not be stored must not
    // pass unnoticed); the button says `busyLabel` and waits while the holder works.
    void followPair(const SetupState& state, const QString& label, const QString& busyLabel) {
        showError(m_error, m_localError ? m_localError : state.error);
        m_button->setText(state.busy ? busyLabel : label);
        m_button->setEnabled(!state.busy);
    }

private:
    // Two empty entries also match and go on. The holder then decides: setMasterPassword refuses
    // an empty password as long as no vault exists, and submitRemovalPassword takes it as a skip.
    void check() {
        if (entry() == confirmation()) {
            // Cleared before the call, because submitPair makes the holder publish a change and
            // follow runs inside it.
            m_localError.reset();
            submitPair();
        } else {
            m_localError = kPasswordsDiffer;
            // The holder knows nothing of a mismatch and emits nothing, so the page updates itself
            // through the derived follow.
            follow(setup().state());
        }
    }

    QLabel* m_error = nullptr;
    QPushButton* m_button = nullptr;
    std::optional<QString> m_localError;
};

class MasterPasswordPage : public PasswordPairPage {
public:
    MasterPasswordPage(SetupScreen& screen, const SetupScreen::Options& options) : PasswordPairPage(screen) {
        // Only a device key kept in dedicated hardware keeps a copied vault file from being
        // guessed at elsewhere; a key in a file beside the vault does not.
        header(QStringLiteral("Create your vault"),
               options.hardwareKeyStore ? SetupScreen::kMasterSubtitleHardware : SetupScreen::kMasterSubtitle, true);
        // A function given in the options takes precedence over the host name. The user may clear
        // the field: setMasterPassword then skips the rename.
        m_name = new QLineEdit(options.defaultDeviceName ? options.defaultDeviceName() : defaultDeviceName());
        m_name->setPlaceholderText(SetupScreen::kDeviceNameHint);
        m_name->setAccessibleName(SetupScreen::kDeviceNameLabel);
        // A label of its own, as the hint goes once the field is filled (and it is prefilled).
        auto* nameLabel = new QLabel(SetupScreen::kDeviceNameLabel);
        nameLabel->setObjectName(QStringLiteral("deviceNameLabel"));
        OstrelTypography::apply(nameLabel, OstrelTheme::current().text.labelMedium);
        nameLabel->setBuddy(m_name);
        m_password = passwordField(QStringLiteral("Master password"));
        m_confirm = passwordField(QStringLiteral("Confirm"));
        connect(m_confirm, &QLineEdit::returnPressed, this, [this] { confirmationSubmitted(); });
        auto* nameBlock = new QVBoxLayout;
        nameBlock->setSpacing(6);
        nameBlock->addWidget(nameLabel);
        nameBlock->addWidget(m_name);
        m_layout->addLayout(nameBlock);
        for (QLineEdit* field : {m_password, m_confirm}) m_layout->addWidget(field);
        addAction(kCreate);
        if (!options.hardwareKeyStore) {
            notice(QStringLiteral("On %1, Ostrel cannot store its device key in dedicated hardware. Prefer a longer "
                                  "master password here.")
                       .arg(options.platformName));
        }
        m_firstFocus = m_name;
    }
    void follow(const SetupState& state) override { followPair(state, kCreate, QStringLiteral("Creating\u2026")); }

private:
    static inline const QString kCreate = QStringLiteral("Create vault");

    QString entry() const override { return m_password->text(); }
    QString confirmation() const override { return m_confirm->text(); }
    void submitPair() override { setup().setMasterPassword(m_password->text(), m_name->text()); }

    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
};

class BiometricPage : public StepPage {
public:
    explicit BiometricPage(SetupScreen& screen) : StepPage(screen) {
        header(QStringLiteral("Use biometric unlock?"),
               QStringLiteral("Open your vault with a fingerprint or your face. The key stays in your device's secure "
                              "hardware \u2014 Ostrel never sees it."),
               false);
        m_yes = new ChoiceCard(QStringLiteral("Yes, use biometrics"),
                               QStringLiteral("Recommended. You can turn this off later."),
                               [this] { setup().chooseBiometrics(true); });
        m_no = new ChoiceCard(QStringLiteral("No, password only"),
                              QStringLiteral("You will type your password every time."),
                              [this] { setup().chooseBiometrics(false); });
        m_layout->addWidget(m_yes);
        m_layout->addWidget(m_no);
        m_error = errorLine();
        m_button = filledButton(QStringLiteral("Continue"));
        connect(m_button, &QPushButton::clicked, this, [this] { setup().confirmBiometricChoice(); });
        m_layout->addWidget(m_button);
    }
    void follow(const SetupState& state) override {
        // Both marks come from one flag, so exactly one card is selected. The flag starts as true,
        // which preselects the first card.
        m_yes->setSelected(state.wantsBiometrics);
        m_no->setSelected(!state.wantsBiometrics);
        // May be filled soon after arrival, as setMasterPassword publishes kDeviceKeyInFile after
        // moving to this step.
        showError(m_error, state.error);
        m_button->setText(state.busy ? QStringLiteral("Setting up\u2026") : QStringLiteral("Continue"));
        m_button->setEnabled(!state.busy);
    }

private:
    ChoiceCard* m_yes = nullptr;
    ChoiceCard* m_no = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_button = nullptr;
};

// Asks for a short code twice (PIN or pattern) before handing it to the holder.
class TwiceEntryPage : public StepPage {
public:
    struct Texts {
        QString firstTitle, firstSubtitle, againTitle, againSubtitle;
    };
    TwiceEntryPage(SetupScreen& screen, Texts texts, std::function<void()> skip) : StepPage(screen), m_texts(texts) {
        header(texts.firstTitle, texts.firstSubtitle, false);
        // The input does not exist yet, since a derived constructor makes it later. The empty slot
        // keeps its place between the header and the error line until setInput fills it.
        m_inputSlot = new QVBoxLayout;
        m_layout->addLayout(m_inputSlot);
        m_error = errorLine();
        m_skip = textButton(QStringLiteral("Skip"));
        // The derived page decides what Skip does: the PIN page goes on to the removal password,
        // the pattern page to the PIN.
        connect(m_skip, &QPushButton::clicked, this, std::move(skip));
        m_layout->addWidget(m_skip, 0, Qt::AlignHCenter);
    }
    void follow(const SetupState& state) override {
        showError(m_error, state.error);
        m_skip->setEnabled(!state.busy);
        // Blocks further entries while the holder stores the code, so one submission runs at a
        // time.
        if (m_input) m_input->setEnabled(!state.busy);
    }

    // A finished entry: the first is kept; the second must match it.
    void handle(const QString& entry, const std::function<void(const QString&)>& submit,
                const std::function<void()>& clearInput) {
        // An empty m_first means the next entry is the first one. For example "2580" is kept and
        // the page asks again; a second "2580" is submitted, while "2581" drops the kept one and
        // the user starts over with two new entries. Keeping it would trap a user who had mistyped
        // the first.
        if (!m_first) {
            m_first = entry;
            retitle(m_texts.againTitle, m_texts.againSubtitle);
            clearInput();
            return;
        }
        if (*m_first == entry) {
            submit(entry);
            return;
        }
        m_first.reset();
        retitle(m_texts.firstTitle, m_texts.firstSubtitle);
        clearInput();
        // Shown as a snack, since the error line follows the holder's state, which has no part in
        // this mismatch.
        m_screen.showSnack(SetupScreen::kMismatch);
    }

protected:
    void setInput(QWidget* input) {
        m_input = input;
        m_inputSlot->addWidget(input, 0, Qt::AlignHCenter);
        m_firstFocus = input;  // the digits or the arrow keys work at once
    }

private:
    Texts m_texts;
    std::optional<QString> m_first;
    QVBoxLayout* m_inputSlot = nullptr;
    QPointer<QWidget> m_input;
    QLabel* m_error = nullptr;
    QPushButton* m_skip = nullptr;
};

class PinPage : public TwiceEntryPage {
public:
    // The skip handler refers to the screen instead of this, because it is passed to the base
    // constructor before the page exists; the screen holds the page as a child and outlives it.
    explicit PinPage(SetupScreen& screen)
        : TwiceEntryPage(screen,
                         {QStringLiteral("Add a PIN"),
                          QStringLiteral("Useful when biometrics fail \u2014 wet fingers, a mask, a new fingerprint "
                                         "enrolled on your device. Optional."),
                          QStringLiteral("Confirm your PIN"), QStringLiteral("Enter it once more.")},
                         [&screen] { screen.setup().toRemovalPassword(); }) {
        auto* pad = new PinPad(4, 12);
        connect(pad, &PinPad::submitted, this, [this, pad](const QString& digits) {
            // The pad keeps the second entry while the PIN is being added.
            handle(digits, [this](const QString& pin) { setup().setPin(pin); }, [pad] { pad->clear(); });
        });
        setInput(pad);
    }
};

class PatternPage : public TwiceEntryPage {
public:
    explicit PatternPage(SetupScreen& screen)
        : TwiceEntryPage(screen,
                         {QStringLiteral("Add a pattern"),
                          QStringLiteral("A quicker way in than your master password. Optional \u2014 your password "
                                         "always works."),
                          QStringLiteral("Draw it again"), QStringLiteral("Once more, to be sure.")},
                         [&screen] { screen.setup().skipPattern(); }) {
        auto* lock = new PatternLock(4, 280, 500);
        // The pattern lock clears itself after each drawing.
        connect(lock, &PatternLock::completed, this, [this](const QString& pattern) {
            handle(pattern, [this](const QString& drawn) { setup().setPattern(drawn); }, [] {});
        });
        setInput(lock);
    }
};

class RemovalPasswordPage : public PasswordPairPage {
public:
    explicit RemovalPasswordPage(SetupScreen& screen) : PasswordPairPage(screen) {
        header(QStringLiteral("Removal password"),
               QStringLiteral("Optional, but recommended. If set, it is asked for before any device can be removed "
                              "from your account. You can set or change it later in Preferences."),
               false);
        m_password = new ObscuredField(QStringLiteral("Removal password"), QString(), true);
        m_confirm = new ObscuredField(QStringLiteral("Confirm"));
        connect(m_confirm, &ObscuredField::submitted, this, [this] { confirmationSubmitted(); });
        m_layout->addWidget(m_password);
        m_layout->addWidget(m_confirm);
        addAction(kSet);
        m_skip = textButton(QStringLiteral("Skip"));
        // An empty text is the skip of submitRemovalPassword, which then goes straight to finish;
        // what was typed in the fields is dropped.
        connect(m_skip, &QPushButton::clicked, this, [this] { setup().submitRemovalPassword(QString()); });
        m_layout->addWidget(m_skip, 0, Qt::AlignHCenter);
    }
    void follow(const SetupState& state) override {
        followPair(state, kSet, QStringLiteral("Saving\u2026"));
        // Off while saving, as a skip at that moment would finish setup before the password was
        // stored.
        m_skip->setEnabled(!state.busy);
    }

private:
    static inline const QString kSet = QStringLiteral("Set removal password");

    QString entry() const override { return m_password->text(); }
    QString confirmation() const override { return m_confirm->text(); }
    void submitPair() override { setup().submitRemovalPassword(m_password->text()); }

    ObscuredField* m_password = nullptr;
    ObscuredField* m_confirm = nullptr;
    QPushButton* m_skip = nullptr;
};

}  // namespace

SetupScreen::SetupScreen(std::unique_ptr<Setup> setup, Options options, QWidget* parent)
    : QWidget(parent), m_setup(std::move(setup)), m_options(std::move(options)) {
    setObjectName(QStringLiteral("setupScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new CentredColumn(kMaxWidth, 24);
    layout->addWidget(new OstrelBackdrop(page, this));
    m_column = page->column();

    // A child of the screen and in no layout, so it floats above the page and needs placeSnack for
    // its position.
    m_snack = new QLabel(this);
    m_snack->setObjectName(QStringLiteral("setupSnack"));
    m_snack->setAlignment(Qt::AlignCenter);
    setRole(m_snack, WidgetRole::Snack);
    m_snack->hide();
    m_snackTimer.setSingleShot(true);
    connect(&m_snackTimer, &QTimer::timeout, m_snack, &QLabel::hide);

    connect(m_setup.get(), &Setup::changed, this, &SetupScreen::onChanged);
    // No signal announces the starting state, so the first page is built by this call.
    onChanged();
}

// Cuts the connection while the screen is still whole; a change emitted during teardown would
// otherwise call onChanged on members already destroyed.
SetupScreen::~SetupScreen() { disconnect(m_setup.get(), nullptr, this, nullptr); }

void SetupScreen::onChanged() {
    const SetupState& state = m_setup->state();
    // Only a new step replaces the page. A busy flag or an error reuses it, so typed text and a
    // kept first entry survive.
    if (m_shownStep != state.step) {
        m_shownStep = state.step;
        if (m_page) {
            m_column->removeWidget(m_page);
            // The change often comes from a click on this page, whose handler is still running, so
            // deleting it at once would pull the widget out from under its own signal.
            m_page->deleteLater();
        }
        m_page = buildPage(state.step);
        if (m_page) {
            m_column->addWidget(m_page);
            m_page->show();
            // The first page is built in the constructor, before the screen is visible, and
            // appears without a fade.
            if (isVisible()) fadeInContent(m_page);
            // dynamic_cast, since StepPage declares no Q_OBJECT, which qobject_cast needs.
            if (auto* page = dynamic_cast<StepPage*>(m_page.data())) page->takeFocus();
        }
    }
    // A new page follows too, so a message that arrived with the step shows at once: after a
    // failed biometric setup the PIN page opens with kBiometricFailed.
    if (auto* page = dynamic_cast<StepPage*>(m_page.data())) page->follow(state);
}

// The page has no parent until onChanged adds it to the column. The switch has no default, which
// lets a compiler warn when a step is added without a page.
QWidget* SetupScreen::buildPage(SetupStep step) {
    switch (step) {
    case SetupStep::welcome: return new WelcomePage(*this);
    case SetupStep::join: return new JoinPage(*this, m_options.pairingView);
    case SetupStep::masterPassword: return new MasterPasswordPage(*this, m_options);
    case SetupStep::biometricChoice: return new BiometricPage(*this);
    case SetupStep::pattern: return new PatternPage(*this);
    case SetupStep::pin: return new PinPage(*this);
    case SetupStep::removalPassword: return new RemovalPasswordPage(*this);
    case SetupStep::done: return nullptr;
    }
    return nullptr;
}

// adjustSize must precede placeSnack, which derives the position from the size, and raise lifts
// the label above a page added after it. A second call replaces the text and starts the time anew.
void SetupScreen::showSnack(const QString& text) {
    m_snack->setText(text);
    m_snack->adjustSize();
    placeSnack();
    m_snack->show();
    m_snack->raise();
    m_snackTimer.start(kSnackMs);
}

void SetupScreen::placeSnack() {
    // Centred, 24 above the lower edge: a snack of 200 by 40 on a screen of 800 by 600 goes to
    // (300, 536).
    m_snack->move((width() - m_snack->width()) / 2, height() - m_snack->height() - 24);
}

void SetupScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSnack();
}


}  // namespace ostrel
