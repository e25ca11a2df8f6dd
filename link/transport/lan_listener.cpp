/*
 * Takes in TCP connections, decides whether each may stay, and hands the admitted ones on as
 * channels. onIncoming runs per accepted descriptor: it asks admit first, and only then builds a
 * socket and a channel, records the channel and emits connectionAccepted. m_handedOn holds guarded
 * pointers, not ownership, in order of acceptance, so the first match in a search is the oldest. A
 * vouch on a channel feeds the known-address list that admit consults for later connections.
 */
#include "link/transport/lan_listener.h"

#include <algorithm>
#include <chrono>

#include <QHostAddress>
#include <QMetaMethod>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "link/transport/channel_error.h"

namespace ostrel::link {

namespace {

QHostAddress peerOf(qintptr descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
#ifdef _WIN32
    const auto fd = static_cast<SOCKET>(descriptor);
#else
    const auto fd = static_cast<int>(descriptor);
#endif
    // This fails when the peer has already gone; the null address returned then makes onIncoming
    // reset the descriptor.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
    return KnownAddresses::normalized(QHostAddress(reinterpret_cast<const sockaddr*>(&storage)));
}

// Resets the connection: the host learns at once that there is no room, and nothing of
// it lingers here.
void reset(qintptr descriptor) {
    linger now{};
    // Lingering switched on with a time of zero makes the close below send a reset instead of an
    // orderly shutdown.
    now.l_onoff = 1;
    now.l_linger = 0;
#ifdef _WIN32
    const auto fd = static_cast<SOCKET>(descriptor);
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
    ::closesocket(fd);
#else
    const auto fd = static_cast<int>(descriptor);
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
#endif
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LanListener::LanListener() : m_nowMs(steadyMs) {}

QCoro::Task<std::unique_ptr<LanListener>> LanListener::bind() {
    // The constructor is private, so make_unique could not reach it.
    std::unique_ptr<LanListener> listener(new LanListener());
    // QHostAddress::Any is the IPv6 any-address with IPv6-only off, so IPv4 peers
    // connect too.
    if (!listener->m_server.listen(QHostAddress::Any, 0)) {
        throw ChannelError(listener->m_server.errorString().toStdString());
    }
    co_return listener;
}

LanListener::~LanListener() { m_server.close(); }

int LanListener::port() const { return m_server.serverPort(); }

int LanListener::openConnections() {
    std::erase_if(m_handedOn, [](const HandedOn& h) { return h.channel.isNull() || !h.channel->isOpen(); });
    return static_cast<int>(m_handedOn.size());
}

bool LanListener::spend(Budget& budget, int burst, int perSecond) {
    const std::int64_t now = m_nowMs();
    // Refills by elapsed time, up to the burst: at 8 a second, 125 ms earn one token. Fractions
    // stay in the budget, so moving its time forward on a refused call loses nothing.
    budget.tokens = std::min<double>(burst, budget.tokens + static_cast<double>(now - budget.at) * perSecond / 1000.0);
    budget.at = now;
    if (budget.tokens < 1) return false;
    budget.tokens -= 1;
    return true;
}

bool LanListener::admit(const QHostAddress& address) {
    // This call also prunes closed and deleted channels, so the lambdas below can use h.channel
    // without a null check.
    const bool full = openConnections() >= m_maxConnections;
    const bool known = m_known->contains(address);
    const auto unvouched = [](const HandedOn& h) { return !h.channel->isVouched(); };
    const auto stranger = [&](const HandedOn& h) { return unvouched(h) && !m_known->contains(h.address); };
    const auto fromThere = [&](const HandedOn& h) { return unvouched(h) && h.address == address; };
    // The channel to drop is only chosen at first and closed after the rate check, so a newcomer
    // over its rate costs nobody a place.
    auto evict = m_handedOn.end();
    if (std::count_if(m_handedOn.begin(), m_handedOn.end(), fromThere) >= kMaxUnvouchedPerAddress) {
        if (!known) return false;
        evict = std::find_if(m_handedOn.begin(), m_handedOn.end(), fromThere);
    } else if (full) {
        evict = std::find_if(m_handedOn.begin(), m_handedOn.end(), stranger);
        if (evict == m_handedOn.end() && known) evict = std::find_if(m_handedOn.begin(), m_handedOn.end(), fromThere);
        if (evict == m_handedOn.end()) return false;
    }
    if (known) {
        // A budget per known address; those of addresses no longer known go now and then.
        if (m_knownBudgets.size() > 2 * KnownAddresses::kKept) m_knownBudgets.clear();
        const auto [budget, fresh] = m_knownBudgets.try_emplace(address.toString());
        if (fresh) budget->second = Budget{kKnownBurst, m_nowMs()};
        if (!spend(budget->second, kKnownBurst, kKnownPerSecond)) return false;
    } else {
        // Made at the first stranger, so its start time comes from the clock set by then; it
        // starts full, allowing 32 connections at once.
        if (!m_strangers) m_strangers = Budget{kStrangerBurst, m_nowMs()};
        if (!spend(*m_strangers, kStrangerBurst, kStrangersPerSecond)) return false;
    }
    if (evict != m_handedOn.end()) {
        // The entry is copied and erased before the close, so that nothing the close sets off can
        // meet it or invalidate the iterator.
        QPointer<SocketChannel> evicted = evict->channel;
        m_handedOn.erase(evict);
        if (evicted) evicted->close();
    }
    return true;
}

void LanListener::onIncoming(qintptr descriptor) {
    const QHostAddress address = peerOf(descriptor);
    // admit comes last because it spends budget and may close another channel, which a connection
    // that is refused anyway must not cause.
    if (m_closed || address.isNull() || !admit(address)) {
        reset(descriptor);
        ++m_refused;
        return;
    }
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        reset(descriptor);
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* channel = new SocketChannel(socket);
    if (!isSignalConnected(QMetaMethod::fromSignal(&LanListener::connectionAccepted))) {
        channel->close();
        channel->deleteLater();
        return;
    }
    // Listed, and its vouch handler connected, before the signal: a slot that vouches at once or
    // asks for openConnections() already finds the channel counted.
    m_handedOn.push_back(HandedOn{channel, address});
    // Where a peer proved itself once, it is served before strangers from then on.
    connect(channel, &MessageChannel::vouched, this, [known = m_known, address] { known->add(address); });
    emit connectionAccepted(channel);
}

QCoro::Task<void> LanListener::close() {
    if (m_closed) co_return;
    // Set before the server closes, so a repeated call returns early and a descriptor that still
    // arrives is reset.
    m_closed = true;
    m_server.close();
    emit closed();
}

}  // namespace ostrel::link
