/*
 * Implements the poll interface of the Avahi client library with Qt objects. Each watch owns a
 * read and a write notifier, and each time-out owns a timer; the library holds plain pointers to
 * these structs and drives them through the function table filled in at the end. A callback may
 * free its own handle while the Qt slot is still running, so the free functions silence the Qt
 * objects at once but leave their deletion to the event loop.
 */
#include "link/lan/avahi_qt_poll_linux.h"

#include <sys/time.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>

// The structs the library's watch and time-out handles point at are ours to define.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // The event most recently delivered, which the library can ask for from inside its callback.
    AvahiWatchEvent lastEvents = static_cast<AvahiWatchEvent>(0);
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
};

namespace ostrel::link {

namespace {

void fire(AvahiWatch* w, AvahiWatchEvent event) {
    // Stored before the call, so that watchGetEvents already answers with this event during the
    // callback.
    w->lastEvents = event;
    w->callback(w, w->fd, event, w->userdata);
}

void setEvents(AvahiWatch* w, AvahiWatchEvent events) {
    // Qt has no separate notifier for hang-up or error, and both make a descriptor readable.
    // Interest in them therefore turns on the read side, and fire reports them as AVAHI_WATCH_IN.
    w->read->setEnabled((events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) != 0);
    w->write->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata) {
    auto* w = new AvahiWatch{fd, callback, userdata};
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    // The callback may free the watch: it must be the last thing each slot does.
    QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { fire(w, AVAHI_WATCH_OUT); });
    setEvents(w, events);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    setEvents(w, events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) {
    return w->lastEvents;
}

void watchFree(AvahiWatch* w) {
    // Freed from inside a notifier's own slot, a notifier must outlive that slot.
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    QObject::disconnect(w->read, nullptr, nullptr, nullptr);
    QObject::disconnect(w->write, nullptr, nullptr, nullptr);
    w->read->deleteLater();
    w->write->deleteLater();
    // The struct can go now: the slots that capture it are disconnected and the notifiers do not
    // refer to it.
    delete w;
}

void arm(AvahiTimeout* t, const struct timeval* tv) {
    // A null time disarms the time-out but keeps the handle, which a later update can arm again.
    if (tv == nullptr) {
        t->timer->stop();
        return;
    }
    const AvahiUsec usec = avahi_age(tv);  // negative when tv lies ahead
    // Rounds up so that the timer does not fire before the requested moment: 1500 microseconds
    // ahead gives (1500 + 999) / 1000 = 2 ms. A moment already past gives 0, which fires on the
    // next turn of the loop.
    const qint64 ms = usec >= 0 ? 0 : (-usec + 999) / 1000;
    // Waits are capped at one day, 86,400,000 ms, which also keeps the value within int.
    t->timer->start(static_cast<int>(std::min<qint64>(ms, 24 * 3600 * 1000)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata) {
    auto* t = new AvahiTimeout{callback, userdata};
    t->timer = new QTimer();
    t->timer->setSingleShot(true);
    // The callback may free t, so nothing may touch t after it.
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { t->callback(t, t->userdata); });
    arm(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    arm(t, tv);
}

void timeoutFree(AvahiTimeout* t) {
    t->timer->stop();
    QObject::disconnect(t->timer, nullptr, nullptr, nullptr);
    t->timer->deleteLater();
    delete t;
}

}  // namespace

AvahiQtPoll::AvahiQtPoll() {
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}

}  // namespace ostrel::link
