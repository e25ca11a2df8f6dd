#pragma once

#include <avahi-common/watch.h>

namespace ostrel::link {

// Lets the Avahi client library run on the Qt event loop of the calling thread: its file
// watches become socket notifiers and its time-outs single-shot timers, so DNS-SD needs
// no thread and no second loop of its own.
class AvahiQtPoll {
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    // What the client library is created with; valid while this object lives, which must
    // be longer than every client made with it.
    const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api{};
};

}  // namespace ostrel::link
