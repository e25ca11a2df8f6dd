#pragma once

#include "application/data/autofill/tcp_client_owner.h"

#include <cstdint>
#include <vector>

namespace ostrel::tcp_client_owner {

// One row of the system's TCP table: a socket's two ends and the process that holds it.
struct TcpRow {
    Ipv4Endpoint local;
    Ipv4Endpoint remote;
    std::uint32_t owningProcess = 0;
};

// The system's table of IPv4 TCP connections; empty when it cannot be read.
std::vector<TcpRow> systemTcpTable();

// tcpClientIsThisUser over a given table: the row whose local end is the client's and
// whose remote end is ours names the process, whose user must be this process's. Apart
// from the system's table, so that the rule can be checked where the table names no
// owners (Wine's).
bool clientInTableIsThisUser(const std::vector<TcpRow>& table, Ipv4Endpoint client, Ipv4Endpoint server);

}  // namespace ostrel::tcp_client_owner
