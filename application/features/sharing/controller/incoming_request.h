#pragma once

#include <chrono>
#include <memory>

#include "link/transport/message_channel.h"

namespace ostrel {

// An inbound share connection before anyone is asked about it. A sender opens a share by
// sending its handshake commitment at once; until that has arrived, well formed, nobody
// is shown anything, so a bare connect (and close) from any host on the network pops
// nothing up. The channel reads that first message itself and keeps it, and whatever
// follows, for the session that takes the channel once the user accepts.
class IncomingRequest final : public link::MessageChannel {
    Q_OBJECT
public:
    // A sender sends its opening at once; one that has not within this time is let go.
    static constexpr std::chrono::milliseconds kOpeningTimeout{10'000};

    explicit IncomingRequest(std::unique_ptr<link::MessageChannel> inner,
                             std::chrono::milliseconds openingTimeout = kOpeningTimeout);
    ~IncomingRequest() override;

    // Starts reading the sender's messages: connect to the signals first.
    void start();
    // The opening arrived and was well formed.
    bool isComplete() const { return m_complete; }

    bool isOpen() const override;
    QCoro::Task<void> send(link::WireMessage message) override;
    QCoro::Task<void> close() override;

signals:
    // Once: the request can be shown.
    void completed();
    // Once, and only before `completed`: the sender left, failed or opened with anything
    // else; the channel is closed.
    void rejected();

private:
    void onMessage(const link::WireMessage& message);
    void onEnd();
    void reject();

    std::unique_ptr<link::MessageChannel> m_inner;
    bool m_complete = false;
    bool m_rejected = false;
};

}  // namespace ostrel
