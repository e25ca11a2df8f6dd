#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace ostrel {

class ActiveProfileTab;
class OstrelBackdrop;
class ProviderContainer;
class Session;
class Settings;
template <class T>
class HolderWatch;
struct BackdropSource;

// Keeps a backdrop's source in step with what it follows: the appearance preferences
// (defaults while they load), the open session, the visible profiles and the vault
// screen's active profile tab (so a master on a profile's tab, or a profile's own
// session, stands on that profile's colour). The feed belongs to the backdrop.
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
    QPointer<ProviderContainer> m_container;
    HolderWatch<Settings>* m_settings = nullptr;
    HolderWatch<ActiveProfileTab>* m_activeTab = nullptr;
    std::shared_ptr<Session> m_session;
};

// An OstrelBackdrop over `child`, fed from the container.
OstrelBackdrop* withBackdrop(ProviderContainer& container, QWidget* child);

}  // namespace ostrel
