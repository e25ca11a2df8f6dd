/*
 * Matches messages arriving on a channel with coroutines that wait for them by type. An arrival
 * goes straight to the earliest waiter that lists its type, otherwise into a per-type queue that
 * next() searches before it registers a wait. The end of the channel closes the reader and fails
 * the waiters, whereas a channel error fails the current waiters and leaves the reader open.
 */
#include "link/pairing/buffered_reader.h"

#include <algorithm>

#include "link/handshake_failure.h"
#include "link/transport/channel_error.h"

namespace ostrel::link {

BufferedReader::BufferedReader(MessageChannel& channel) : m_channel(&channel) {
    connect(&channel, &MessageChannel::messageReceived, this, &BufferedReader::onMessage);
    connect(&channel, &MessageChannel::errorOccurred, this, &BufferedReader::onError);
    connect(&channel, &MessageChannel::incomingEnded, this, &BufferedReader::onEnd);
    channel.listen();
}

void BufferedReader::onMessage(const WireMessage& message) {
    if (m_closed) return;
    const auto waiter = std::find_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter& w) {
        return std::find(w.types.begin(), w.types.end(), message.type) != w.types.end();
    });
    if (waiter != m_waiters.end()) {
        // The completer is copied and its waiter erased first, so code that runs on completion
        // finds m_waiters consistent and may register a new wait.
        Completer<WireMessage> completer = waiter->completer;
        m_waiters.erase(waiter);
        completer.complete(message);
        return;
    }
    // Both limits are inclusive: a 64th unread message is still queued, a 65th counts as flooding.
    if (m_queuedMessages + 1 > kMaxQueuedMessages || m_queuedBytes + message.body.size() > kMaxQueuedBytes) {
        m_flooded = true;
        m_queues.clear();
        m_queuedMessages = 0;
        m_queuedBytes = 0;
        // Closing the channel ends its stream, which closes this reader with the flood.
        if (m_channel) m_channel->close();
        return;
    }
    m_queues[message.type].push_back(message);
    ++m_queuedMessages;
    m_queuedBytes += message.body.size();
}

void BufferedReader::onError(const std::string& message) {
    if (m_closed) return;
    failAll(std::make_exception_ptr(ChannelError(message)));
}

void BufferedReader::onEnd() {
    if (m_closed) return;
    // Set before the waiters fail, so one that calls next() again gets the error instead of a wait
    // that nothing would end.
    m_closed = true;
    failAll(closedError());
}

std::exception_ptr BufferedReader::closedError() const {
    if (m_flooded) return std::make_exception_ptr(HandshakeFailure(kFloodedMessage));
    return std::make_exception_ptr(ReaderClosed());
}

void BufferedReader::failAll(const std::exception_ptr& error) {
    std::deque<Waiter> waiters;
    // Emptying the list first keeps a wait registered during this loop from being failed by it.
    waiters.swap(m_waiters);
    for (Waiter& waiter : waiters) waiter.completer.fail(error);
}

void BufferedReader::cancel() {
    if (m_channel) m_channel->disconnect(this);
    m_closed = true;
}

QCoro::Task<WireMessage> BufferedReader::next(std::vector<std::string> types) {
    // The order of the types decides, not the order of arrival: for {"accept", "decline"} a queued
    // accept is returned even if a decline came earlier.
    for (const std::string& type : types) {
        const auto queue = m_queues.find(type);
        if (queue == m_queues.end() || queue->second.empty()) continue;
        WireMessage message = std::move(queue->second.front());
        queue->second.pop_front();
        --m_queuedMessages;
        m_queuedBytes -= message.body.size();
        co_return message;
    }
    // Checked after the queues, so messages still queued when the channel ended can be read.
    if (m_closed) std::rethrow_exception(closedError());
    Completer<WireMessage> completer;
    m_waiters.push_back(Waiter{std::move(types), completer});
    co_return co_await completer;
}

QCoro::Task<Bytes> BufferedReader::nextBody(std::string type) {
    auto arrival = next({std::move(type)});
    WireMessage message = co_await arrival;
    co_return std::move(message.body);
}

QCoro::Task<JsonTree> BufferedReader::nextJson(std::string type) {
    auto arrival = next({std::move(type)});
    const WireMessage message = co_await arrival;
    co_return json::parseObject(message.body);
}

}  // namespace ostrel::link
