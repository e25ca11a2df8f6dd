#pragma once

#include "application/router/lock.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>


namespace ostrel {

class OstrelRouter;

// One location and how to build its screen. A fading route opens with a 360 ms fade
// and closes with a 300 ms one; the splash uses the plain page.
struct RouteSpec {
    QString location;
    std::function<QWidget*(OstrelRouter&)> build;
    bool fade = true;
};

// Shows exactly one screen, the route of the lock state: it follows the `Lock` it is
// given and redirects whatever location it is at to the one that belongs to the state.
// Screens never navigate by location; they change the lock state or the session. The
// pages live in a stacked widget, `view()`, which the root view embeds.
class OstrelRouter : public QObject {
    Q_OBJECT

public:
    using VaultExistsCheck = std::function<QCoro::Task<bool>()>;

    static constexpr int kMaxRedirects = 5;

    OstrelRouter(std::shared_ptr<Lock> lock, std::vector<RouteSpec> routes, VaultExistsCheck vaultExists,
                 QObject* parent = nullptr);
    ~OstrelRouter() override;

    // The root of every page (object name "ostrelRoot"), for sheets shown above any screen.
    QStackedWidget* view() const;

    QString location() const { return m_location; }
    QWidget* currentPage() const { return m_current; }
    // The lock state the redirect last saw.
    const VaultLockState& refreshValue() const { return m_refresh; }
    // Whether a page is still fading in or out.
    bool isTransitioning() const;

    // Navigates to `location`, or to where the redirect sends it instead.
    void go(const QString& location);

    // The callback the splash runs once it is done: waits for the vault check and
    // resolves the first lock state. A failed check reports `handOffFailed` and leaves
    // the state as it is.
    std::function<void()> splashHandOff();

signals:
    void locationChanged(const QString& location);
    void handOffFailed(const QString& message);

private:
    void onLockChanged();
    void show(const RouteSpec& route);
    void fadeIn(QWidget* page);
    void fadeOut(QWidget* page);
    QCoro::Task<> runHandOff();

    std::shared_ptr<Lock> m_lock;
    std::vector<RouteSpec> m_routes;
    VaultExistsCheck m_vaultExists;
    VaultLockState m_refresh = VaultStarting{};
    QPointer<QStackedWidget> m_stack;
    QPointer<QWidget> m_current;
    QString m_location;
};

}  // namespace ostrel
