#include "link/transport/connect_to_peer.h"

#include <algorithm>

#include <QTimer>

#include "common/completer.h"
#include "link/transport/channel_error.h"

namespace ostrel::link {

namespace {

constexpr const char* kNoAddress = "peer advertised no address";
constexpr const char* kNoReachableAddress = "no reachable address for peer";
constexpr const char* kTimedOut = "connection timed out";

enum class Attempt { connected, failed, timedOut };

// One attempt: the socket's error text on failure, nothing on success. Completing the
// outcome resumes this dial at once, and the dial may end (and the next begin) before the
// completing call returns: each way out is the outcome's value, never a note made after.
QCoro::Task<std::optional<std::string>> dial(QTcpSocket& socket, const std::string& host, int port,
                                            std::chrono::milliseconds timeout) {
    Completer<Attempt> outcome;
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [outcome]() mutable { outcome.complete(Attempt::connected); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket,
                     [outcome]() mutable { outcome.complete(Attempt::failed); });
    QTimer::singleShot(timeout, &socket, [outcome]() mutable { outcome.complete(Attempt::timedOut); });
    socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    const Attempt attempt = co_await outcome;
    socket.disconnect(&socket);
    if (attempt == Attempt::connected) co_return std::nullopt;
    std::string error = attempt == Attempt::timedOut ? std::string(kTimedOut) : socket.errorString().toStdString();
    socket.abort();
    co_return error;
}

}  // namespace

std::chrono::milliseconds perAddressTimeout(std::chrono::milliseconds total, std::size_t addressCount) {
    const auto share = std::chrono::milliseconds(total.count() / static_cast<long long>(std::max<std::size_t>(addressCount, 1)));
    return std::min(std::max(share, kMinAttemptTimeout), total);
}

QCoro::Task<std::unique_ptr<SocketChannel>> connectToPeer(DiscoveredPeer peer, std::chrono::milliseconds timeout) {
    std::vector<std::string> hosts;
    std::copy_if(peer.hosts.begin(), peer.hosts.end(), std::back_inserter(hosts),
                 [](const std::string& h) { return !h.empty(); });
    if (hosts.empty()) throw ChannelError(kNoAddress);
    const auto share = perAddressTimeout(timeout, hosts.size());
    // Each address gets its share, but never more than what is left of the total: with
    // many addresses the shares' floor would otherwise stretch the dial far past it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::string> lastError;
    for (const std::string& host : hosts) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            lastError = kTimedOut;
            break;
        }
        auto socket = std::make_unique<QTcpSocket>();
        auto attempt = dial(*socket, host, peer.port, std::min(share, left));
        auto error = co_await attempt;
        if (!error) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            co_return std::make_unique<SocketChannel>(socket.release());
        }
        lastError = std::move(error);
    }
    throw ChannelError(lastError ? *lastError : std::string(kNoReachableAddress));
}

}  // namespace ostrel::link
