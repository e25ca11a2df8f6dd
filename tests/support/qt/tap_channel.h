/*
 * Wraps a message channel to let tests watch its traffic. What the inner channel signals
 * (messages, errors, the end of input) is raised again here, while sends and closing are passed
 * down to it. The wrapper owns the inner channel.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/transport/message_channel.h"

namespace ostrel::test {

// Passes everything through to another channel and shows each message it sends and
// receives to an observer (tests note the types, benchmarks count the bytes).
class TapChannel final : public link::MessageChannel {
public:
    using Observer = std::function<void(const link::WireMessage&)>;

    TapChannel(std::unique_ptr<link::MessageChannel> inner, Observer onSent, Observer onReceived = {})
        : m_inner(std::move(inner)), m_onSent(std::move(onSent)), m_onReceived(std::move(onReceived)) {
        connect(m_inner.get(), &MessageChannel::messageReceived, this, [this](const link::WireMessage& m) {
            if (m_onReceived) m_onReceived(m);
            deliverMessage(m);
        });
        connect(m_inner.get(), &MessageChannel::errorOccurred, this,
                [this](const std::string& e) { deliverError(e); });
        connect(m_inner.get(), &MessageChannel::incomingEnded, this, [this] { deliverEnd(); });
        // Called after the connections, so that nothing the inner channel signals from here on is
        // missed.
        m_inner->listen();
    }
    // Notes the type of every message sent.
    TapChannel(std::unique_ptr<link::MessageChannel> inner, std::vector<std::string>& sentTypes)
        : TapChannel(std::move(inner), [&sentTypes](const link::WireMessage& m) { sentTypes.push_back(m.type); }) {}

    bool isOpen() const override { return m_inner->isOpen(); }
    QCoro::Task<void> send(link::WireMessage message) override {
        // The observer runs before the move, while the message is still whole, so a send that then
        // fails has been noted too.
        if (m_onSent) m_onSent(message);
        QCoro::Task<void> sent = m_inner->send(std::move(message));
        co_await std::move(sent);
    }
    QCoro::Task<void> close() override {
        QCoro::Task<void> closing = m_inner->close();
        co_await std::move(closing);
    }

private:
    std::unique_ptr<link::MessageChannel> m_inner;
    // Built from a list of types, this holds a reference to the caller's vector, which must
    // outlive the channel.
    Observer m_onSent;
    Observer m_onReceived;
};

}  // namespace ostrel::test
