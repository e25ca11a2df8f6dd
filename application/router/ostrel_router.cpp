/*
 * Shows the page that belongs to the lock state and cross-fades from the one before. A lock change
 * is copied into m_refresh and sends the current location through go() again, which follows
 * lockRedirect until it settles and has show() build the matching page. A fading page stays in the
 * stack until its fade ends. The fade helpers find a page's animation by object name among its
 * children, so the progress of a fade is kept on the page and not in the router.
 */
#include "application/router/ostrel_router.h"

#include "application/router/lock_redirect.h"
#include "application/router/route_paths.h"
#include "application/theme/fade_effect.h"
#include "application/theme/motion.h"

#include <QApplication>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVariantAnimation>

#include <exception>
#include <stdexcept>

namespace ostrel {

namespace {

const char* const kRouteProperty = "ostrelRoute";
const char* const kFadeName = "ostrelPageFade";

QVariantAnimation* runningFade(QWidget* page) {
    return page->findChild<QVariantAnimation*>(QLatin1String(kFadeName), Qt::FindDirectChildrenOnly);
}

// Animates t linearly from `from` to `to` and shows the page at opacity ease-out-cubic(t),
// the same curve in both directions.
QVariantAnimation* startFade(QWidget* page, double from, double to, int durationMs) {
    // One fade per page: stopping it midway emits no finished signal, so the clean-up tied to the
    // old fade does not run.
    if (auto* previous = runningFade(page)) {
        previous->stop();
        delete previous;
    }
    auto* effect = qobject_cast<FadeEffect*>(page->graphicsEffect());
    if (!effect) {
        effect = new FadeEffect(page);
        page->setGraphicsEffect(effect);
    }
    // Set before the animation starts, so the page is never painted at an opacity left from
    // before.
    effect->setOpacity(Motion::easeOutCubic(from));
    auto* animation = new QVariantAnimation(page);
    animation->setObjectName(QLatin1String(kFadeName));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setOpacity(Motion::easeOutCubic(value.toDouble())); });
    animation->start(QAbstractAnimation::KeepWhenStopped);
    return animation;
}

// How far a page has faded in: 1 when no fade runs.
double fadeProgress(QWidget* page) {
    auto* animation = runningFade(page);
    // A finished animation stays a child of the page (KeepWhenStopped), so finding one does not
    // prove that a fade is running.
    if (!animation || animation->state() != QAbstractAnimation::Running) return 1.0;
    return animation->currentValue().toDouble();
}

}  // namespace

OstrelRouter::OstrelRouter(std::shared_ptr<Lock> lock, std::vector<RouteSpec> routes, VaultExistsCheck vaultExists,
                           QObject* parent)
    : QObject(parent), m_lock(std::move(lock)), m_routes(std::move(routes)), m_vaultExists(std::move(vaultExists)) {
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("ostrelRoot"));
    // Every page stays visible while it fades; the current one is on top.
    static_cast<QStackedLayout*>(m_stack->layout())->setStackingMode(QStackedLayout::StackAll);

    m_refresh = m_lock->state();
    connect(m_lock.get(), &Lock::changed, this, &OstrelRouter::onLockChanged);
    // This passes through the redirect too: a lock that has already left its starting state opens
    // that state's page instead of the splash.
    go(RoutePaths::kSplash);
}

OstrelRouter::~OstrelRouter() {
    // The stack is created without a parent. Once it is embedded, its parent deletes it, and the
    // QPointer is null if that has already happened.
    if (m_stack && !m_stack->parent()) delete m_stack.data();
}

QStackedWidget* OstrelRouter::view() const { return m_stack; }

bool OstrelRouter::isTransitioning() const {
    if (!m_stack) return false;
    if (m_stack->count() > 1) return true;
    return m_current && fadeProgress(m_current) < 1.0;
}

void OstrelRouter::onLockChanged() {
    m_refresh = m_lock->state();
    go(m_location);
}

void OstrelRouter::go(const QString& location) {
    QString target = location;
    for (int i = 0; i < kMaxRedirects; ++i) {
        const auto redirect = lockRedirect(m_refresh, target);
        if (!redirect) break;
        target = *redirect;
    }
    // A new state with the same location, such as a second lock with another reason, keeps the
    // page as it is and emits nothing.
    if (m_current && target == m_location) return;
    for (const RouteSpec& route : m_routes) {
        if (route.location == target) {
            show(route);
            return;
        }
    }
}

void OstrelRouter::show(const RouteSpec& route) {
    if (!m_stack) return;
    QWidget* page = route.build(*this);
    page->setProperty(kRouteProperty, route.location);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    page->raise();

    QWidget* previous = m_current;
    const bool first = previous == nullptr;
    m_current = page;
    m_location = route.location;

    if (previous) {
        if (route.fade) {
            fadeOut(previous);
        } else {
            // removeWidget only takes the page out of the stack. Deletion waits for the event
            // loop, as the lock change may have come from a slot of this very page.
            m_stack->removeWidget(previous);
            previous->deleteLater();
        }
    }
    if (route.fade && !first) fadeIn(page);
    emit locationChanged(m_location);
}

void OstrelRouter::fadeIn(QWidget* page) {
    auto* animation = startFade(page, 0.0, 1.0, Motion::kRouteInMs);
    QPointer<QWidget> guard(page);
    connect(animation, &QVariantAnimation::finished, page, [guard] {
        // A fully shown page draws without the off-screen pass of the effect.
        if (guard) guard->setGraphicsEffect(nullptr);
    });
}

void OstrelRouter::fadeOut(QWidget* page) {
    page->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keys would otherwise still reach the page that is leaving.
    if (QWidget* focused = QApplication::focusWidget(); focused && page->isAncestorOf(focused)) focused->clearFocus();
    // A page replaced while it still fades in turns back from where it stands.
    const double from = fadeProgress(page);
    // The time shrinks with the distance left: a page halfway in (0.5) leaves in 150 ms instead of
    // 300, and one at 0 still gets 1 ms. `from` has to be read first, because startFade deletes
    // the animation it comes from.
    auto* animation = startFade(page, from, 0.0, qMax(1, qRound(Motion::kRouteOutMs * from)));
    // A page on its way out takes no input: it fades as it stood, drawn once.
    if (auto* effect = qobject_cast<FadeEffect*>(page->graphicsEffect())) effect->freeze();
    QPointer<QStackedWidget> stack(m_stack);
    QPointer<QWidget> guard(page);
    connect(animation, &QVariantAnimation::finished, page, [stack, guard] {
        if (!guard) return;
        if (stack) stack->removeWidget(guard);
        guard->deleteLater();
    });
}

std::function<void()> OstrelRouter::splashHandOff() {
    QPointer<OstrelRouter> self(this);
    return [self] {
        if (self) self->runHandOff();
    };
}

QCoro::Task<> OstrelRouter::runHandOff() {
    QPointer<OstrelRouter> self(this);
    // Copied before the wait, because the router may be gone when the check completes; the lock is
    // then still resolved through this shared pointer.
    auto lock = m_lock;
    auto check = m_vaultExists;
    bool exists = false;
    try {
        if (!check) throw std::logic_error("no vault check given to the router");
        exists = co_await check();
    } catch (const std::exception& error) {
        if (self) emit self->handOffFailed(QString::fromUtf8(error.what()));
        co_return;
    } catch (...) {
        if (self) emit self->handOffFailed(QStringLiteral("the vault check failed"));
        co_return;
    }
    lock->resolved(exists);
}

}  // namespace ostrel
