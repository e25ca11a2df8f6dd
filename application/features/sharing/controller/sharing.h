#pragma once

#include <memory>

#include <QObject>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_context.h"
#include "application/features/sharing/controller/sharing_discovery.h"
#include "application/features/sharing/controller/sharing_inbox.h"
#include "application/features/sharing/controller/sharing_qr_receive.h"
#include "application/features/sharing/controller/sharing_review.h"
#include "application/features/sharing/controller/sharing_services.h"
#include "application/features/sharing/controller/sharing_session.h"
#include "application/features/sharing/controller/sharing_state.h"
#include "application/features/sharing/controller/sharing_texts.h"
#include "application/services/sharing.h"

namespace ostrel {

namespace link {
class SharingPresence;
}  // namespace link

// The one state holder behind every sharing screen: keeps this device reachable for
// incoming shares while the vault is open, discovers nearby devices for the send sheet,
// runs at most one share session (as sender or receiver), receives by QR code, and
// imports what arrived. It is the program's sharing presence service as well.
//
// Everything runs on the event loop; operations may interleave at their waits.
//
// The holder keeps the presence and the state the screens watch; the work is its parts',
// which callers reach directly: the incoming requests (SharingInbox), the discovery
// (SharingDiscovery), the session (SharingSession), the review and import of what arrived
// (SharingReview) and the QR receive (SharingQrReceive).
class SharingController : public QObject, public Sharing {
    Q_OBJECT

public:
    static constexpr const char* kServiceType = "_ostrel._tcp";

    explicit SharingController(std::shared_ptr<SharingServices> services, QObject* parent = nullptr);
    ~SharingController() override;

    const SharingState& state() const { return m_context.state(); }

    // Makes this device reachable for incoming shares when it is discoverable. Never
    // fails; does nothing while reachable, while a start runs or while a QR receive runs.
    QCoro::Task<> goOnline() override;
    QCoro::Task<> goOffline() override;
    // Stops discovery, the session and the QR session; back to the initial state unless
    // an incoming request waits for its answer.
    QCoro::Task<> stop();

    SharingInbox& inbox() { return m_inbox; }
    SharingDiscovery& discovery() { return m_discovery; }
    SharingSession& session() { return m_session; }
    SharingReview& review() { return m_review; }
    SharingQrReceive& qrReceive() { return m_qrReceive; }

signals:
    // After every change; `previous` is the state before it.
    void changed(const ostrel::SharingState& previous);

private:
    std::shared_ptr<SharingServices> m_services;
    SharingContext m_context{*this, *m_services};

    // Background presence.
    std::shared_ptr<link::SharingPresence> m_presence;
    std::unique_ptr<link::PurposeGateway> m_noGateway;
    bool m_goingOnline = false;

    // Torn down in the reverse order: the QR receive and the inbox before the session
    // that both hand work to.
    SharingSession m_session{m_context};
    SharingDiscovery m_discovery{m_context};
    SharingReview m_review{m_context, m_session};
    SharingInbox m_inbox{m_context, m_session};
    SharingQrReceive m_qrReceive{m_context, m_review};
};

}  // namespace ostrel
