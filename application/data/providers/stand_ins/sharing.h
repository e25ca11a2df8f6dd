#pragma once

#include "application/core/provider.h"
#include "application/data/providers/stand_ins/stand_in_service.h"

namespace ostrel {

// Stands in for the sharing presence until pairing and sharing exist: it goes online
// only while the device is discoverable, and keeps nothing else.
class Sharing : public StandInService {
    Q_OBJECT

public:
    using Discoverable = std::function<bool()>;

    explicit Sharing(Discoverable discoverable = {}, Trace trace = {})
        : StandInService("sharing", std::move(trace)), m_discoverable(std::move(discoverable)) {}

    bool isOnline() const { return isRunning(); }
    QCoro::Task<> goOnline();
    QCoro::Task<> goOffline() { return note("goOffline", false); }

private:
    Discoverable m_discoverable;
};

extern const Provider<Sharing> sharingProvider;

}  // namespace ostrel
