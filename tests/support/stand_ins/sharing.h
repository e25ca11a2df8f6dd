#pragma once

#include "tests/support/stand_ins/stand_in_service.h"
#include "application/services/sharing.h"

#include <functional>

namespace ostrel {

// Stands in for the sharing presence: it goes online only while the device is
// discoverable, and keeps nothing else.
class StandInSharing final : public StandInService, public Sharing {
    Q_OBJECT

public:
    using Discoverable = std::function<bool()>;

    explicit StandInSharing(Discoverable discoverable = {}, Trace trace = {})
        : StandInService("sharing", std::move(trace)), m_discoverable(std::move(discoverable)) {}

    bool isOnline() const { return isRunning(); }
    QCoro::Task<> goOnline() override;
    QCoro::Task<> goOffline() override { return note("goOffline", false); }

private:
    Discoverable m_discoverable;
};

}  // namespace ostrel
