#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>

#include "application/features/autofill/controller/pending_approval.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "crypto/vault/vault_session.h"
#endif

namespace ostrel {

class AutofillServer;
class AutofillSessionAccess;
class Timers;

// Runs the autofill server exactly while a vault session is open, and holds the fill
// requests that wait for the user. Its state is the one the approval dialog shows: the
// oldest waiting request. A newer request waits behind it (never in its place, so an
// answer always reaches the request the user saw) and is shown next; one whose time runs
// out before it is shown is dropped. When the session changes, every waiting request is
// declined at once.
class Autofill : public QObject {
    Q_OBJECT

public:
    Autofill(std::shared_ptr<AutofillSessionAccess> access, std::shared_ptr<Timers> timers, QObject* parent = nullptr);
    ~Autofill() override;

    // The request to show, or none.
    std::optional<PendingApproval> state() const;
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }

    // Puts a request before the user: it becomes the state unless an older one is still
    // waiting, and then waits behind it.
    void prompt(const PendingApproval& approval);
    // Takes back a request whose time ran out; the next one becomes the state.
    void withdraw(const PendingApproval& approval);

    // Gives the user's answer to the request the dialog showed, when it still waits, and
    // takes it off; the next waiting request becomes the state.
    void resolveApproval(bool approved, const PendingApproval& shown);

    // Follows the session after each of its changes: declines whatever waits, stops a
    // server that served another session, and starts one for an open session without
    // waiting for it. A server that fails to start is dropped silently until the next
    // change.
    void sessionChanged();
    // Stops the server for good (the holder's end).
    void dispose();

    // The running server, or null; and whether a start or stop is under way.
    AutofillServer* server() const { return m_server; }
    bool isBusy() const { return m_following; }

signals:
    void changed();

private:
    void declineWaiting();
    QCoro::Task<> follow();

    std::shared_ptr<AutofillSessionAccess> m_access;
    std::shared_ptr<Timers> m_timers;
    std::deque<PendingApproval> m_waiting;
    AutofillServer* m_server = nullptr;
    // The session the server (or its failed start) belongs to.
    std::shared_ptr<const crypto::VaultSession> m_servedSession;
    bool m_following = false;
    bool m_followAgain = false;
    bool m_disposed = false;
};

}  // namespace ostrel
