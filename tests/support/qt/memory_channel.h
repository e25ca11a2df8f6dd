#pragma once

#include <memory>
#include <utility>

#include <QPointer>

#include "link/transport/message_channel.h"

namespace ostrel::test {

// One end of an in-memory channel pair: what one end sends arrives at the other on a
// later turn of the event loop, in order; closing either end ends both streams.
class MemoryChannel final : public link::MessageChannel {
    Q_OBJECT
public:
    bool isOpen() const override { return m_open; }
    // ChannelError "socket is closed" once closed, like a socket.
    QCoro::Task<void> send(link::WireMessage message) override;
    QCoro::Task<void> close() override;

    // Ends the incoming stream of this end with a link error, as a broken link would.
    void injectError(const std::string& message);
    // Messages this end has sent so far.
    std::size_t sentCount() const { return m_sent; }

private:
    friend std::pair<std::unique_ptr<MemoryChannel>, std::unique_ptr<MemoryChannel>> makeMemoryChannelPair();
    void receive(link::WireMessage message);
    void peerClosed();

    QPointer<MemoryChannel> m_peer;
    bool m_open = true;
    std::size_t m_sent = 0;
};

std::pair<std::unique_ptr<MemoryChannel>, std::unique_ptr<MemoryChannel>> makeMemoryChannelPair();

}  // namespace ostrel::test
