#include "application/core/async/turn_taking.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

#include <qcoro/qcorotimer.h>

namespace ostrel {

namespace {

// Ends a taker's turn on the turn after the one it went on in: what the taker does once
// it has its turn runs on the same turn, after this is set up, and the next taker's wait
// for a fresh turn starts only then.
struct PassOn {
    Completer<bool> turn;
    ~PassOn() {
        if (QCoreApplication::instance() == nullptr) {
            turn.complete(true);
            return;
        }
        QTimer::singleShot(0, QCoreApplication::instance(), [turn = turn]() mutable { turn.complete(true); });
    }
};

}  // namespace

QCoro::Task<void> TurnTaking::nextTurn() {
    const Completer<bool> before = m_last;
    const PassOn mine{Completer<bool>()};
    m_last = mine.turn;
    co_await before;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

}  // namespace ostrel
