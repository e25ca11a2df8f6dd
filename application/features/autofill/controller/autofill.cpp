#include "application/features/autofill/controller/autofill.h"

#include "application/core/async/detach.h"
#include "application/data/autofill/autofill_server.h"
#include "application/features/autofill/controller/autofill_session_access.h"
#include "application/features/autofill/controller/session_autofill_vault.h"

#include <algorithm>

namespace ostrel {

Autofill::Autofill(std::shared_ptr<AutofillSessionAccess> access, std::shared_ptr<Timers> timers, QObject* parent)
    : QObject(parent), m_access(std::move(access)), m_timers(std::move(timers)) {}

Autofill::~Autofill() { declineWaiting(); }

std::optional<PendingApproval> Autofill::state() const {
    if (m_waiting.empty()) return std::nullopt;
    return m_waiting.front();
}

void Autofill::resolveApproval(bool approved, const PendingApproval& shown) {
    const auto found = std::find(m_waiting.begin(), m_waiting.end(), shown);
    if (found == m_waiting.end()) return;
    m_waiting.erase(found);
    emit changed();
    shown.answer(approved);
}

void Autofill::prompt(const PendingApproval& approval) {
    m_waiting.push_back(approval);
    if (m_waiting.size() == 1) emit changed();
}

void Autofill::withdraw(const PendingApproval& approval) {
    const auto found = std::find(m_waiting.begin(), m_waiting.end(), approval);
    if (found == m_waiting.end()) return;
    const bool shown = found == m_waiting.begin();
    m_waiting.erase(found);
    if (shown) emit changed();
}

void Autofill::declineWaiting() {
    std::deque<PendingApproval> waiting;
    waiting.swap(m_waiting);
    if (!waiting.empty()) emit changed();
    // Each answer resumes its request at once; none of them can add to the list again
    // before this loop is done with its own copy.
    for (const PendingApproval& approval : waiting) approval.answer(false);
}

void Autofill::sessionChanged() {
    declineWaiting();
    detach(this, follow());
}

void Autofill::dispose() {
    m_disposed = true;
    sessionChanged();
}

QCoro::Task<> Autofill::follow() {
    // One pass at a time; a change during a pass asks for another.
    if (m_following) {
        m_followAgain = true;
        co_return;
    }
    m_following = true;
    const QPointer<Autofill> self(this);
    do {
        m_followAgain = false;
        const std::shared_ptr<const crypto::VaultSession> session = m_disposed ? nullptr : m_access->session();
        if (m_servedSession && m_servedSession != session) {
            // The server is forgotten only once it has stopped, so a pass meanwhile sees it.
            if (m_server) {
                const QPointer<AutofillServer> server = m_server;
                try {
                    QCoro::Task<> stopping = server->stop();
                    co_await std::move(stopping);
                } catch (...) {
                    reportUnhandled(std::current_exception());
                }
                if (!self) co_return;
                m_server = nullptr;
                // A browser that connected while the vault was open keeps its connection and
                // hears that the vault is locked now; the server goes when the last one ends.
                if (server) server->deleteWhenIdle();
            }
            m_servedSession = nullptr;
            declineWaiting();
        }
        if (!m_servedSession && session) {
            m_servedSession = session;
            auto vault = std::make_shared<SessionAutofillVault>(
                m_access, m_timers, [self](const PendingApproval& approval) { if (self) self->prompt(approval); },
                [self](const PendingApproval& approval) {
                    if (self) self->withdraw(approval);
                });
            const QPointer<AutofillServer> server = new AutofillServer(std::move(vault), this);
            bool started = true;
            try {
                QCoro::Task<> starting = server->start();
                co_await std::move(starting);
            } catch (...) {
                started = false;
            }
            if (!self) co_return;
            if (started) {
                m_server = server;
            } else {
                // Autofill stays off for this session; the user is not troubled with it.
                try {
                    QCoro::Task<> stopping = server->stop();
                    co_await std::move(stopping);
                } catch (...) {
                    // The server never started: a stop that fails leaves nothing running.
                }
                if (!self) co_return;
                if (server) server->deleteWhenIdle();
            }
        }
    } while (m_followAgain);
    m_following = false;
}

}  // namespace ostrel
