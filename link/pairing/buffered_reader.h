#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "common/completer.h"
#include "link/json_fields.h"
#include "link/link_error.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// The reader's channel ended while something waited for a message (or before).
class ReaderClosed : public LinkError {
public:
    ReaderClosed() : LinkError("") {}
    std::string toString() const override { return "ReaderClosed"; }
};

// Reads one channel and lets its owner wait for the next message of given types while
// messages of other types arrive in any order. It subscribes at construction, so nothing
// that arrives meanwhile is lost.
//
// Unread messages are bounded: a peer that queues more than kMaxQueuedMessages or
// kMaxQueuedBytes is flooding; the reader then closes the channel and every wait fails
// with HandshakeFailure "peer flooded the link".
class BufferedReader : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxQueuedMessages = 64;
    static constexpr std::size_t kMaxQueuedBytes = 24 * 1024 * 1024;
    static constexpr const char* kFloodedMessage = "peer flooded the link";

    explicit BufferedReader(MessageChannel& channel);

    // The oldest queued message of the first listed type that has one, else the next to
    // arrive of any listed type. ReaderClosed once the channel has ended; a channel
    // error fails the waits registered at that moment with ChannelError.
    QCoro::Task<WireMessage> next(std::vector<std::string> types);
    // The body of the next message of one type.
    QCoro::Task<Bytes> nextBody(std::string type);
    // The next message of one type, its body read as a UTF-8 JSON object (FormatError
    // otherwise).
    QCoro::Task<JsonTree> nextJson(std::string type);
    // Stops reading; waits registered now stay pending.
    void cancel();
    bool isClosed() const { return m_closed; }

private:
    struct Waiter {
        std::vector<std::string> types;
        Completer<WireMessage> completer;
    };

    void onMessage(const WireMessage& message);
    void onError(const std::string& message);
    void onEnd();
    void failAll(const std::exception_ptr& error);
    std::exception_ptr closedError() const;

    QPointer<MessageChannel> m_channel;
    std::map<std::string, std::deque<WireMessage>> m_queues;
    std::size_t m_queuedMessages = 0;
    std::size_t m_queuedBytes = 0;
    std::deque<Waiter> m_waiters;
    bool m_closed = false;
    bool m_flooded = false;
};

}  // namespace ostrel::link
