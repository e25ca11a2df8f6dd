#include "application/app/ostrel_app.h"

#include "application/app/ostrel_router_provider.h"
#include "application/app/route_wrappers.h"
#include "application/app/providers/autofill_provider.h"
#include "application/features/autofill/view/autofill_approval_host.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/media/media_repository.h"
#include "application/app/providers/providers.h"
#include "application/core/holder_watch.h"
#include "application/shared/secret_texts.h"
#include "application/shared/sheet_host.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/shell/lifecycle/platform_capabilities.h"
#include "application/shell/lifecycle/privacy_screen.h"
#include "application/shell/lifecycle/screen_protection.h"
#include "application/shell/lifecycle/window_lifecycle.h"
#include "application/router/lock.h"
#include "application/shared/haptics.h"
#include "application/shared/key_activation.h"
#include "application/shared/theme_crossfade.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/material_icons.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"

#include <QLabel>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// "light" and "dark" fix the mode; any other text, also in another letter case, follows
// the desktop.
bool wantsDark(const std::string& mode) {
    if (mode == "dark") return true;
    if (mode == "light") return false;
    return DesktopAppearance::instance().prefersDark();
}

}  // namespace

OstrelApp::OstrelApp(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("ostrelApp"));
    setWindowTitle(kTitle);
    KeyActivation::install();
    // Every socket of the program talks to a device on the same network or to the program
    // itself, never through a proxy. Left to the system's configuration, each new socket
    // asked libproxy, on a thread of its own, while the loop waited: the first unlock held
    // the window still for seconds as the sharing presence bound its sockets.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // The first build brings up the settings holder, and with it the store and the database.
    m_settings = new HolderWatch<Settings>(container, settingsProvider, this);
    m_lockSubscription =
        std::make_unique<ProviderSubscription>(container.listen(lockProvider, [] {}));
    m_lock = container.read(lockProvider);
    m_routerSubscription =
        std::make_unique<ProviderSubscription>(container.listen(ostrelRouterProvider, [] {}));
    m_router = container.read(ostrelRouterProvider);
    m_screenProtection =
        std::make_unique<ScreenProtection>(*container.read(platformCapabilitiesProvider));

    // From the outside in: incoming pairing, privacy cover, the sheets, autofill approval,
    // the route. The sheets lie under the cover, so it hides whatever they show.
    auto lifecycle = container.read(appLifecycleProvider);
    m_sheets = new SheetHost(
        new AutofillApprovalHost(new HolderWatch<Autofill>(container, autofillProvider), m_router->view()));
    m_privacy = new PrivacyScreen(lifecycle, m_sheets, new PrivacyShield);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(incomingPairingListener(container, m_privacy));
    m_windowLifecycle = new WindowLifecycle(lifecycle, this, this);

    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("handOffFailure"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    OstrelTypography::apply(m_failure, OstrelTheme::current().text.bodyMedium);
    m_failure->hide();

    // An import killed between writing an attachment's file and its row leaves a file
    // nothing names: each opening of the vault wipes such files, before anything it shows
    // can start another import.
    std::shared_ptr<Session> session = container.read(sessionProvider);
    connect(session.get(), &Session::changed, this, [this, guard = std::weak_ptr<Session>(session)] {
        const std::shared_ptr<Session> current = guard.lock();
        if (current && current->isOpen()) sweepOrphanedMedia();
    });

    // Texts that showed a secret are zeroed as the vault locks, before the pages that hold
    // them fade out and go.
    connect(m_lock.get(), &Lock::changed, this, [this] {
        if (!std::holds_alternative<VaultUnlocked>(m_lock->state())) SecretTexts::wipeAll();
    });
    connect(m_lock.get(), &Lock::changed, this, &OstrelApp::build);
    connect(m_settings, &HolderWatchBase::changed, this, &OstrelApp::build);
    connect(&DesktopAppearance::instance(), &DesktopAppearance::changed, this, &OstrelApp::build);
    connect(m_router.get(), &OstrelRouter::handOffFailed, this, &OstrelApp::showHandOffFailure);
    build();

    // The lock screen shows no icon of the font; the vault screen shows dozens. Readying the
    // font in a turn of its own while the lock screen waits for its user keeps its cost out
    // of the vault screen's first frame, on the unlock.
    QTimer::singleShot(0, this, [] { MaterialIcons::prepare(); });
}

OstrelApp::~OstrelApp() {
    // Taking the window down hides it: reported as leaving the app, that would lock (with
    // "lock when I leave" on) while the screens below are half destroyed. A window closed
    // by the user reports it while everything still stands.
    delete m_windowLifecycle;
    m_windowLifecycle = nullptr;
}

void OstrelApp::sweepOrphanedMedia() {
    QPointer<ProviderContainer> container(&m_container);
    detach(this, [](QPointer<ProviderContainer> root) -> QCoro::Task<> {
        if (!root) co_return;
        QCoro::Task<std::shared_ptr<MediaRepository>> building = root->future(mediaRepositoryProvider);
        const std::shared_ptr<MediaRepository> media = co_await std::move(building);
        // Files of attachments being written (an import started meanwhile, a transfer
        // under way) are kept: the repository skips the sweep while it writes one, and
        // keeps what a transfer has recorded as pending.
        if (media) media->sweepUnreferencedFiles();
    }(container));
}

void OstrelApp::build() {
    const bool unlocked = std::holds_alternative<VaultUnlocked>(m_lock->state());
    // The defaults until they are loaded.
    const AppSettings& settings = m_settings->holder()->valueOrDefaults();

    Haptics::enabled = settings.hapticsEnabled;
    if (unlocked) {
        m_screenProtection->enable();
    } else {
        m_screenProtection->disable();
    }

    const std::pair<QString, bool> theme{QString::fromStdString(settings.accentId),
                                         wantsDark(settings.themeMode)};
    if (theme != m_theme) {
        const bool animate = m_theme.has_value();
        m_theme = theme;
        applyTheme(animate);
    }
    m_privacy->setCoverEnabled(unlocked);
}

void OstrelApp::applyTheme(bool animate) {
    const auto& [accent, dark] = *m_theme;
    m_dark = dark;
    const OstrelTheme target = OstrelTheme::forAccent(accent, dark);
    // A switch during a switch starts from the look on screen now.
    if (m_themeFade) m_themeFade->finish();
    if (!animate || ReduceMotion::prefersReducedMotion() || !isVisible()) {
        OstrelTheme::apply(target);
        return;
    }
    // Restyling every widget costs as much as painting many frames: it happens once, and
    // the frames of the change only blend the window's old and new pictures.
    m_themeFade = ThemeCrossfade::start(this, target, Motion::kThemeChangeMs);
}

void OstrelApp::showHandOffFailure(const QString& message) {
    m_failure->setText(QStringLiteral("Ostrel cannot open its vault.\n%1").arg(message));
    placeFailure();
    m_failure->show();
    m_failure->raise();
}

void OstrelApp::placeFailure() { m_failure->setGeometry(rect().adjusted(24, height() * 2 / 3, -24, -24)); }

void OstrelApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFailure();
}

}  // namespace ostrel
