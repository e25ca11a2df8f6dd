#pragma once

#include <chrono>
#include <memory>

#include <qcoro/qcorotask.h>

#include "link/transport/discovered_peer.h"
#include "link/transport/socket_channel.h"

namespace ostrel::link {

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kMinAttemptTimeout{1'500};

// The time one address may take: the total shared evenly, at least 1.5 s, at most the total.
std::chrono::milliseconds perAddressTimeout(std::chrono::milliseconds total, std::size_t addressCount);

// Dials the peer's non-empty hosts in order, all within the one time-out, and wraps the
// first connection (TCP no-delay on) in a new channel that the caller owns and closes.
// Fails with ChannelError "peer advertised no address" when no host remains, else with
// the last attempt's error ("connection timed out" once the time is up) when every
// address fails.
QCoro::Task<std::unique_ptr<SocketChannel>> connectToPeer(DiscoveredPeer peer,
                                                          std::chrono::milliseconds timeout = kDefaultConnectTimeout);

}  // namespace ostrel::link
