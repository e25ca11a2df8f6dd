#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "common/completer.h"

namespace ostrel {

// Lets the coroutines that one event set going go on a turn of the event loop each, in
// the order they asked. A completer resumes all its waiters in the turn it completes in:
// when each of them then does a few milliseconds of work, together they hold the loop
// for as long as all of them. Those that take turns here go on one after another, with
// the loop's own work (painting, input, timers) between them.
// Event loop thread only.
class TurnTaking {
public:
    // Completes on a later turn than the one it was asked on, and later than the turn of
    // whoever asked before. A taker whose frame is destroyed while it waits passes its
    // turn on all the same.
    QCoro::Task<void> nextTurn();

private:
    // Completed once the last taker's turn is over.
    Completer<bool> m_last = Completer<bool>::completedWith(true);
};

}  // namespace ostrel
