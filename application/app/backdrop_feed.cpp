/*
 * Collects everything a backdrop depends on into one BackdropSource and hands it over whenever an
 * input changes. The settings watch, the active-tab watch, the session's signal and a listener on
 * the visible profiles all end in refresh(), which sets the whole result of source() anew. Since
 * nothing is patched in place, the order in which the inputs report does not matter.
 * withBackdrop() creates a backdrop with its feed; attach() adds a feed to one that already
 * exists.
 */
#include "application/app/backdrop_feed.h"

#include "application/core/provider_container.h"
#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/providers.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/shell/session/session.h"
#include "application/core/holder_watch.h"
#include "application/features/appearance/controller/appearance.h"
#include "application/shell/settings/settings.h"
#include "application/shared/ostrel_backdrop.h"

#include <filesystem>

namespace ostrel {

namespace {

// The chosen wallpaper photo, when the preference names one of the right shape and its
// file is there.
std::optional<QString> photoPath(const AppSettings& settings) {
    const std::optional<std::filesystem::path> file = backgroundPhotoFile(settings, applicationSupportDirectory());
    if (!file) return std::nullopt;
    return QString::fromStdString(file->string());
}

}  // namespace

BackdropFeed* BackdropFeed::attach(ProviderContainer& container, OstrelBackdrop* backdrop) {
    // The backdrop is the QObject parent and deletes the feed, so a caller may drop the returned
    // pointer.
    return new BackdropFeed(container, backdrop);
}

BackdropFeed::BackdropFeed(ProviderContainer& container, OstrelBackdrop* backdrop)
    : QObject(backdrop), m_backdrop(backdrop), m_container(&container), m_session(container.read(sessionProvider)) {
    m_settings = new HolderWatch<Settings>(container, settingsProvider, this);
    connect(m_settings, &HolderWatchBase::changed, this, &BackdropFeed::refresh);
    m_activeTab = new HolderWatch<ActiveProfileTab>(container, activeProfileTabProvider, this);
    connect(m_activeTab, &HolderWatchBase::changed, this, &BackdropFeed::refresh);
    connect(m_session.get(), &Session::changed, this, &BackdropFeed::refresh);
    // The container's listener is a plain callback that Qt does not disconnect, so it tests a
    // guarded pointer before it calls into the feed.
    QPointer<BackdropFeed> self(this);
    auto profiles = std::make_shared<ProviderSubscription>(container.listen(visibleProfilesProvider, [self] {
        if (self) self->refresh();
    }));
    // The handler's own copy of the shared pointer keeps the subscription open until the feed is
    // destroyed, and closes it then.
    connect(this, &QObject::destroyed, [profiles] { profiles->close(); });
    refresh();
}

BackdropSource BackdropFeed::source() const {
    const AppSettings& settings = m_settings->holder()->valueOrDefaults();
    BackdropSource source;
    // Until the settings have a value, these three fields keep what BackdropSource starts with;
    // the defaults that `settings` refers to by then are not copied in.
    if (m_settings->holder()->state().hasValue()) {
        source.appBackgroundId = QString::fromStdString(settings.appBackgroundId);
        source.wallpaper = QString::fromStdString(settings.background);
        source.photoPath = photoPath(settings);
    }
    // With the container gone, or the profiles still without a value, the list stays empty.
    if (m_container) {
        const AsyncValue<std::vector<Profile>> profiles = m_container->state(visibleProfilesProvider);
        if (profiles.hasValue() && profiles.value)
            for (const Profile& profile : *profiles.value)
                source.visibleProfiles.push_back(
                    {QString::fromStdString(profile.id), QString::fromStdString(profile.colorId)});
    }
    if (const std::optional<std::string>& tab = m_activeTab->holder()->state())
        source.activeProfileTab = QString::fromStdString(*tab);
    // A session object that is still held but already destroyed counts as closed, so the payload
    // and the identity are read only from a live one.
    if (const auto& session = m_session->state(); session && !session->isDestroyed()) {
        source.sessionOpen = true;
        source.sessionIsMaster = session->payload().isMaster;
        source.sessionIdentityId = QString::fromStdString(session->identityId());
    }
    return source;
}

void BackdropFeed::refresh() {
    if (m_backdrop) m_backdrop->setSource(source());
}

OstrelBackdrop* withBackdrop(ProviderContainer& container, QWidget* child) {
    auto* backdrop = new OstrelBackdrop(child);
    BackdropFeed::attach(container, backdrop);
    return backdrop;
}

}  // namespace ostrel
