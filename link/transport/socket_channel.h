#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTcpSocket>

#include "common/completer.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// A MessageChannel over one connected TCP socket. Each message travels as a frame: its
// encoded length N as an unsigned 32-bit big-endian number (1 to 8,388,608), then the
// encoded WireMessage. No greeting, header or checksum besides.
class SocketChannel final : public MessageChannel {
    Q_OBJECT
public:
    static constexpr std::uint32_t kMaxMessageBytes = 8 * 1024 * 1024;
    static constexpr const char* kClosedMessage = "socket is closed";
    static constexpr const char* kTooLargeMessage = "message exceeds the maximum size";
    static constexpr const char* kInvalidLengthMessage = "peer declared an invalid message length";

    // Takes ownership of an already connected socket and starts reading at once.
    explicit SocketChannel(QTcpSocket* socket, QObject* parent = nullptr);
    ~SocketChannel() override;

    bool isOpen() const override { return m_open; }
    // ChannelError "socket is closed" or "message exceeds the maximum size" (the channel
    // stays open then); waits until the socket has flushed its output; a socket error
    // on the way fails with the socket's text.
    QCoro::Task<void> send(WireMessage message) override;
    // Destroys the socket at once; unsent output may be lost.
    QCoro::Task<void> close() override;

private:
    void readAvailable();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    // Closes exactly once: reports the error first when there is one.
    void shutDown(const std::optional<std::string>& error);
    void releaseSocket();
    QCoro::Task<void> flush();

    QTcpSocket* m_socket;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_consumed = 0;
    bool m_open = true;
    std::string m_failure;  // the socket error that closed the channel, if any
    std::vector<Completer<bool>> m_flushWaiters;
};

}  // namespace ostrel::link
