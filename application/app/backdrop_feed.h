#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace ostrel {

class OstrelBackdrop;
class ProviderContainer;
class Session;
class Settings;
template <class T>
class HolderWatch;
struct BackdropSource;

// Keeps a backdrop's source in step with what it follows: the appearance preferences
// (defaults while they load) and the open session. Until the vault browser exists there
// are no profile tabs, so no profile colour applies. The feed belongs to the backdrop.
class BackdropFeed : public QObject {
    Q_OBJECT

public:
    static BackdropFeed* attach(ProviderContainer& container, OstrelBackdrop* backdrop);

    // The source as the preferences and the session stand now.
    BackdropSource source() const;

private:
    BackdropFeed(ProviderContainer& container, OstrelBackdrop* backdrop);
    void refresh();

    QPointer<OstrelBackdrop> m_backdrop;
    HolderWatch<Settings>* m_settings = nullptr;
    std::shared_ptr<Session> m_session;
};

// An OstrelBackdrop over `child`, fed from the container.
OstrelBackdrop* withBackdrop(ProviderContainer& container, QWidget* child);

}  // namespace ostrel
