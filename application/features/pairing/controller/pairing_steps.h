#pragma once

#include <exception>
#include <stdexcept>

#include <QtGlobal>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

// What the pairing controller's files share: how a run's steps fail and how the steps
// whose failure must not stop the run are awaited. Only the controller's own sources
// include it.
namespace ostrel::pairing_steps {

// The other device answered the confirmation with "decline".
class PeerDidNotConfirm : public std::runtime_error {
public:
    PeerDidNotConfirm() : std::runtime_error("the peer did not confirm") {}
};

// Every rung of the automatic search failed.
class NoTransportReached : public std::runtime_error {
public:
    NoTransportReached() : std::runtime_error("no transport reached the other device") {}
};

// The run this step belonged to has ended (cancelled, replaced or disposed).
class RunEnded : public std::runtime_error {
public:
    RunEnded() : std::runtime_error("the pairing run has ended") {}
};

template <class E>
bool is(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Awaits a release step; its failure must not keep the next resource from being released.
inline QCoro::Task<void> quietly(QCoro::Task<void> step) {
    try {
        co_await std::move(step);
    } catch (...) {
        // What failed to close or stop is being let go of anyway, and the other side of
        // a link that ended first fails every close: there is nothing left to do with it.
    }
}

// Starts and awaits a follow-up step whose failure (also one thrown while starting it)
// must not stop what comes after it. `what` names the step in the log, and never carries
// a name, a code or anything of the vault.
template <class Step>
QCoro::Task<void> bestEffort(const char* what, Step step) {
    try {
        QCoro::Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
        qWarning("OSTREL-PAIR %s failed; pairing goes on without it", what);
    }
}

}  // namespace ostrel::pairing_steps
