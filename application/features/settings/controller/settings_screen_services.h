#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/core/provider.h"
#include "application/data/profiles/profile.h"
#include "application/features/settings/controller/factory_reset.h"

class QWidget;

namespace ostrel {

// Whether a removal password guards removing a device, as the preferences show it.
enum class RemovalPasswordState { loading, set, notSet, unavailable };

// What the preferences screen shows beyond the preferences themselves, and where its
// rows lead. The composition root makes it over its handles; `changed` tells of every
// change of what it reports.
class SettingsScreenServices : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The open session is a master's; false without a session.
    virtual bool isMasterSession() = 0;
    // The profiles the session can see.
    virtual AsyncValue<std::vector<Profile>> profiles() = 0;
    // This device's name; none while it loads or when it failed.
    virtual std::optional<std::string> deviceName() = 0;
    virtual RemovalPasswordState removalPassword() = 0;

    // Full pages and sheets opened over `anchor`.
    virtual void openAccess(QWidget* anchor) = 0;
    virtual void openArchive(QWidget* anchor) = 0;
    virtual void openAppearance(QWidget* anchor) = 0;
    virtual void openRemovalPassword(QWidget* anchor) = 0;
    virtual void createProfile(QWidget* anchor) = 0;
    virtual void editProfile(QWidget* anchor, const Profile& profile) = 0;
    virtual void openSharedItems(QWidget* anchor, const Profile& profile) = 0;

    // Errors propagate to the caller.
    virtual QCoro::Task<> removeProfile(std::string profileId) = 0;
    // The number of decoy access records written.
    virtual QCoro::Task<std::size_t> addGrantChaff() = 0;
    // `name` is not blank.
    virtual QCoro::Task<> renameDevice(std::string name) = 0;
    virtual QCoro::Task<FactoryResetReply> factoryReset(std::string masterPassword) = 0;

signals:
    void changed();
};

}  // namespace ostrel
