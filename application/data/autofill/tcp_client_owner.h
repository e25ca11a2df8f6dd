#pragma once

#include <cstdint>

namespace ostrel {

// One end of a TCP connection over IPv4: address and port in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// Whether the program holding the client end of a TCP connection made on this machine
// runs as this process's user. The client's socket is found in the system's table of TCP
// sockets by its two ends (its local end is `client`, its remote end `server`) and its
// owner compared with ours. False whenever that cannot be told, on a system without such
// a table above all: a client nobody can vouch for is someone else's.
//
// One file per system: tcp_client_owner_linux.cpp, tcp_client_owner_windows.cpp, and
// tcp_client_owner_other.cpp for the rest; the build compiles the one of its system.
bool tcpClientIsThisUser(Ipv4Endpoint client, Ipv4Endpoint server);

}  // namespace ostrel
