#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTcpSocket>

#include "common/completer.h"
#include "link/large_buffer.h"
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
    // Messages handed on per turn of the event loop, bytes taken ahead of need, and what
    // the socket itself may buffer: together they bound the time and memory a peer can
    // make one channel spend, however fast it sends.
    static constexpr std::size_t kMessagesPerTurn = 256;
    static constexpr std::size_t kReadStep = 64 * 1024;
    static constexpr qint64 kSocketBufferBytes = 256 * 1024;

    // Takes ownership of an already connected socket and starts reading at once.
    explicit SocketChannel(QTcpSocket* socket, QObject* parent = nullptr);
    // The address of the other end (empty once closed).
    QHostAddress peerAddress() const;
    ~SocketChannel() override;

    bool isOpen() const override { return m_open; }
    // ChannelError "socket is closed" or "message exceeds the maximum size" (the channel
    // stays open then); waits until the socket has flushed its output; a socket error
    // on the way fails with the socket's text.
    QCoro::Task<void> send(WireMessage message) override;
    // Writes the body to the socket before it returns, then waits as send() does.
    QCoro::Task<void> sendCopyOf(std::string type, ByteView body) override;
    // Destroys the socket at once; unsent output may be lost.
    QCoro::Task<void> close() override;

private:
    void readAvailable();
    bool pull(std::size_t missing);
    void scheduleRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    // Closes exactly once: reports the error first when there is one.
    void shutDown(const std::optional<std::string>& error);
    void releaseSocket();
    // Hands the length, the type and the body to the socket, without yielding between them.
    void write(std::string_view type, ByteView body);
    QCoro::Task<void> flush();

    QTcpSocket* m_socket;
    UninitializedBytes m_buffer;  // written by the socket as it grows
    UninitializedBytes m_out;     // the frame being handed to the socket
    std::size_t m_consumed = 0;
    bool m_open = true;
    bool m_peerGone = false;
    bool m_readScheduled = false;
    std::string m_failure;  // the socket error that closed the channel, if any
    std::vector<Completer<bool>> m_flushWaiters;
};

}  // namespace ostrel::link
