#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <QTimer>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "link/transport/message_channel.h"

namespace ostrel {

class IncomingRequest;
class SharingContext;
class SharingSession;

// The shares other devices start here: connections that reach the sharing presence, read
// until their sender has opened the share, then the one that waits for the user's answer
// and, once accepted, becomes the session.
class SharingInbox {
public:
    // A request nobody answers, or whose sender is gone, does not wait for ever.
    static constexpr std::chrono::milliseconds kIncomingRequestTimeout{60'000};

    SharingInbox(SharingContext& context, SharingSession& session);
    ~SharingInbox();

    QCoro::Task<> acceptIncomingConnection();
    QCoro::Task<> declineIncomingConnection();

    // Takes a connection that reached the presence, or turns it away while busy.
    void onIncomingChannel(link::MessageChannel* channel);
    // Lets go of the request that waits for an answer, and of those not opened yet.
    void discardPending();
    void dropUnopened();

    // How often a waiting incoming request looks whether its sender is still there, and
    // how long it waits for an answer at most. Tests shorten them.
    void setIncomingRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setSenderCheckInterval(std::chrono::milliseconds interval) { m_senderCheck.setInterval(interval); }

private:
    void onRequestOpened(IncomingRequest* request);
    // Takes the request out of the unopened ones; null when it is not among them.
    std::unique_ptr<IncomingRequest> takeUnopened(IncomingRequest* request);
    void checkPendingSender();

    SharingContext& m_context;
    SharingSession& m_session;
    // Inbound connections whose sender has not opened the share yet: nobody is asked
    // about them, and a few at most are read at a time.
    static constexpr std::size_t kMaxUnopened = 4;
    std::vector<std::unique_ptr<IncomingRequest>> m_unopened;
    // The one inbound connection that waits for the user's answer.
    std::unique_ptr<link::MessageChannel> m_pending;
    QTimer m_senderCheck;
    std::chrono::milliseconds m_requestTimeout = kIncomingRequestTimeout;
    std::chrono::steady_clock::time_point m_pendingSince;
};

}  // namespace ostrel
