#include "application/data/autofill/tcp_client_owner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel {

namespace {

// As /proc lists an IPv4 end: the address in network order read as a number, then the
// port, in hexadecimal.
std::string procEndpoint(Ipv4Endpoint end) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(htonl(end.address)),
                  static_cast<unsigned>(end.port));
    return text;
}

}  // namespace

// /proc/self/net/tcp lists every TCP socket of the network namespace with its owner's uid.
bool tcpClientIsThisUser(Ipv4Endpoint client, Ipv4Endpoint server) {
    const std::string local = procEndpoint(client);
    const std::string remote = procEndpoint(server);
    std::ifstream table("/proc/self/net/tcp");
    std::string row;
    std::getline(table, row);  // the heading
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, rowLocal, rowRemote, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(fields >> slot >> rowLocal >> rowRemote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (rowLocal == local && rowRemote == remote) return uid == static_cast<long long>(geteuid());
    }
    return false;
}

}  // namespace ostrel
