/*
 * Builds the page for adding a device: a back bar over a scrolling column that holds the pairing
 * view, or a notice when adding is refused, and the reachability panel. The constructor lays it
 * out and follows the shared pairing state; the first show with a pairing view schedules the
 * bring-up, which asks for the radios and then starts the beacons. Going back first unwinds the
 * steps inside the pairing view and only then closes the page. The hooks called here may be left
 * empty.
 */
#include "application/features/pairing/view/add_device_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/pairing/view/pairing_parts.h"
#include "application/features/pairing/view/reachability_panel.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {
constexpr char32_t kArrowBack = 0xE5C4;
}

AddDeviceScreen::AddDeviceScreen(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs)) {
    setObjectName(QStringLiteral("addDeviceScreen"));
    setAccessibleName(kTitle);
    if (m_in.setActive) m_in.setActive(true);
    // A finished or failed run starts over at the choices.
    if (m_in.resetForNewSession) m_in.resetForNewSession();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 8);
    m_back = iconButton(kArrowBack, QStringLiteral("Back"), Tone::Text, this);
    connect(m_back, &QToolButton::clicked, this, [this] { goBack(); });
    bar->addWidget(m_back);
    bar->addWidget(textLabel(kTitle, OstrelTheme::current().text.titleLarge, this), 1);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(24, 24, 24, 24);
    auto* body = new QWidget(content);
    body->setMaximumWidth(kMaxWidth);
    centring->addStretch(1);
    // The factors 1, 100 and 1 give the column nearly all the width: of 1020 free pixels, 1000 go
    // to it and 10 to each side. Once it reaches its maximum, the side stretches share the rest
    // and keep it centred.
    centring->addWidget(body, 100);
    centring->addStretch(1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // Without a `canAdd` hook, adding counts as allowed.
    const bool allowed = !m_in.canAdd || m_in.canAdd();
    if (allowed) {
        QPointer<AddDeviceScreen> self(this);
        m_view = new PairingView(
            false,
            [self] {
                if (self) self->closeRoute();
            },
            &m_stageBack, m_in.state, m_in.actions, body);
        column->addWidget(m_view);
    } else {
        const QString text = m_in.refusal ? m_in.refusal() : QString();
        column->addWidget(new PairingNotice(PairingGlyphs::kWarning, text, body));
        // No view means no bring-up, which otherwise completes this; left open, whoever awaits
        // `started` would wait on.
        m_started.complete(true);
    }
    auto* divider = new QFrame(body);
    setRole(divider, WidgetRole::Divider);
    column->addWidget(divider);
    column->addWidget(new ReachabilityPanel(m_in.reachability, body));
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    if (m_in.state) connect(m_in.state.get(), &PairingStateHolder::changed, this, &AddDeviceScreen::follow);
    // The signal tells only of later changes, so the button is set once by hand.
    follow();
}

AddDeviceScreen::~AddDeviceScreen() {
    if (m_in.setActive) m_in.setActive(false);
    // The pairing beacon stays: its life follows the unlocked vault. A run under way goes
    // on, and the incoming sheet may show it from now on.
    if (m_in.stopHostBeacon) {
        QCoro::Task<void> stopping = m_in.stopHostBeacon();
        detach(nullptr, std::move(stopping));
    }
}

bool AddDeviceScreen::offersBack() const {
    // `isHidden` reports the explicit hide, so the answer also holds before the screen itself is
    // shown, when `isVisible` would be false.
    return !m_back->isHidden();
}

void AddDeviceScreen::follow() {
    const bool idle = !m_in.state || m_in.state->state().phase == PairingPhase::idle;
    m_back->setVisible(idle);
}

void AddDeviceScreen::goBack() {
    if (m_stageBack.canPop()) {
        m_stageBack.pop();
        return;
    }
    closeRoute();
}

void AddDeviceScreen::closeRoute() {
    if (m_in.close) {
        m_in.close();
        return;
    }
    PageNavigator* navigator = PageNavigator::of(this);
    // Popping only while this screen is on top keeps a late close from removing another page.
    if (navigator && navigator->top() == this) navigator->pop();
}

void AddDeviceScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag is set only once a navigator was found, so
    // otherwise a later show tries again.
    if (!m_vetoSet) {
        if (PageNavigator* navigator = PageNavigator::of(this)) {
            m_vetoSet = true;
            // Esc, Alt+Left and the mouse's back button step the choices back first.
            navigator->setBackVeto(this, [this] {
                // True lets the navigator leave. With one step open, the first back pops it and
                // answers false, the second answers true.
                if (!m_stageBack.canPop()) return true;
                m_stageBack.pop();
                return false;
            });
        }
    }
    if (!m_broughtUp && m_view) {
        m_broughtUp = true;
        // After the first frame.
        QTimer::singleShot(0, this, [this] { detach(this, bringUp()); });
    }
}

QCoro::Task<void> AddDeviceScreen::bringUp() {
    QPointer<AddDeviceScreen> self(this);
    if (m_in.actions.ensureRadios) {
        // Whatever it answers, the screen goes on: a QR code may still do.
        QCoro::Task<bool> asking = m_in.actions.ensureRadios(this);
        co_await std::move(asking);
    }
    // The screen may be destroyed during a wait, so the pointer is checked before members are used
    // again.
    if (!self) co_return;
    if (m_in.startPairingBeacon) m_in.startPairingBeacon();
    if (m_in.stopHostBeacon) {
        // Awaited, so that the host beacon is started below only after this stop has finished.
        QCoro::Task<void> stopping = m_in.stopHostBeacon();
        co_await std::move(stopping);
    }
    if (!self) co_return;
    if (m_in.startHostBeacon) m_in.startHostBeacon();
    m_started.complete(true);
}

QCoro::Task<void> AddDeviceScreen::started() const {
    Completer<bool> started = m_started;
    co_await started;
}

}  // namespace ostrel
