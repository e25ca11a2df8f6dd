#include "application/data/autofill/tcp_client_owner_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ostrel::host::test {
namespace {

// Wine lists the TCP table but names no owning process in it (Wine 8: 0 in every row), so
// there every client is refused and a client of ours cannot be recognised through it; the
// rule itself is checked over a table that names the owners, under Wine as on Windows.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A connection over 127.0.0.1 inside this process: both ends ours.
class TcpClientOwner : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(listener, INVALID_SOCKET);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        int length = sizeof address;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << WSAGetLastError();
        accepted = accept(listener, nullptr, nullptr);
        ASSERT_NE(accepted, INVALID_SOCKET);
        clientEnd = endOf(client, getsockname);
        serverEnd = endOf(accepted, getsockname);
    }
    void TearDown() override {
        for (SOCKET s : {accepted, client, listener}) {
            if (s != INVALID_SOCKET) closesocket(s);
        }
        WSACleanup();
    }

    static Ipv4Endpoint endOf(SOCKET s, int (*name)(SOCKET, sockaddr*, int*)) {
        sockaddr_in address{};
        int length = sizeof address;
        name(s, reinterpret_cast<sockaddr*>(&address), &length);
        return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    }

    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET accepted = INVALID_SOCKET;
    Ipv4Endpoint clientEnd, serverEnd;
};

TEST_F(TcpClientOwner, AClientOfThisUserIsKnownAndAnUnknownConnectionIsNot) {
    EXPECT_EQ(tcpClientIsThisUser(clientEnd, serverEnd), !underWine());
    // No socket has these ends (the listener's port is not a client's): nobody vouches.
    Ipv4Endpoint nowhere = clientEnd;
    nowhere.port = static_cast<std::uint16_t>(clientEnd.port == 65535 ? 1 : clientEnd.port + 1);
    EXPECT_FALSE(tcpClientIsThisUser(nowhere, serverEnd));
    Ipv4Endpoint elsewhere = serverEnd;
    elsewhere.address = 0x7f000002;
    EXPECT_FALSE(tcpClientIsThisUser(clientEnd, elsewhere));
}

TEST_F(TcpClientOwner, OverATableThatNamesOwnersOnlyOurOwnClientsRowIsThisUsers) {
    using tcp_client_owner::TcpRow;
    const auto ours = static_cast<std::uint32_t>(GetCurrentProcessId());
    // A process id no process has (ids are multiples of four).
    const std::uint32_t nobody = 0xFFFFFFF1u;
    const TcpRow ourClient{clientEnd, serverEnd, ours};
    const TcpRow reverse{serverEnd, clientEnd, ours};
    struct Case {
        const char* name;
        std::vector<TcpRow> table;
        bool ours;
    };
    const std::vector<Case> cases = {
        {"our client's row", {reverse, ourClient}, true},
        {"no row", {}, false},
        {"only the server's row", {reverse}, false},
        {"owned by no process", {TcpRow{clientEnd, serverEnd, nobody}}, false},
        {"owned by the system's idle process", {TcpRow{clientEnd, serverEnd, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tcp_client_owner::clientInTableIsThisUser(c.table, clientEnd, serverEnd), c.ours);
    }
}

}  // namespace
}  // namespace ostrel::host::test
