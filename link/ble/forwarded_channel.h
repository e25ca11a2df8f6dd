#pragma once

#include <functional>
#include <memory>

#include "link/transport/message_channel.h"

namespace ostrel::link {

// A link as the gateway hands it on: its incoming messages pass through, except those
// the gateway takes for itself (the purpose message, the acknowledgement) while it
// intercepts. Closing it closes the link.
class ForwardedChannel final : public MessageChannel {
    Q_OBJECT
public:
    // Returns true for a message it took.
    using Interceptor = std::function<bool(const WireMessage&)>;

    explicit ForwardedChannel(std::unique_ptr<MessageChannel> link, QObject* parent = nullptr);
    ~ForwardedChannel() override;

    bool isOpen() const override { return m_link && m_link->isOpen(); }
    QCoro::Task<void> send(WireMessage message) override;
    QCoro::Task<void> close() override;

    void intercept(Interceptor interceptor) { m_interceptor = std::move(interceptor); }
    // Starts reading the link (the interceptor sees messages from now on).
    void start() { m_link->listen(); }

private:
    std::unique_ptr<MessageChannel> m_link;
    Interceptor m_interceptor;
};

}  // namespace ostrel::link
