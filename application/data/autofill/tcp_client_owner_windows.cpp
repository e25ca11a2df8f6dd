#include "application/data/autofill/tcp_client_owner.h"

// clang-format off: winsock2 before windows, iphlpapi after both
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <optional>
#include <vector>

namespace ostrel {

namespace {

// The process that holds the socket with these two ends, from the system's TCP table.
std::optional<DWORD> owningProcess(Ipv4Endpoint client, Ipv4Endpoint server) {
    std::vector<unsigned char> table;
    ULONG size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking its size and reading it: a few tries.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR || table.empty()) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        // Addresses and ports in network order, a port in the low 16 bits of its word.
        if (ntohl(row.dwLocalAddr) == client.address && ntohs(static_cast<u_short>(row.dwLocalPort)) == client.port &&
            ntohl(row.dwRemoteAddr) == server.address && ntohs(static_cast<u_short>(row.dwRemotePort)) == server.port) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

// The user a process runs as: its token's user SID, copied; empty when it cannot be read.
std::vector<unsigned char> userOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    std::vector<unsigned char> sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        PSID user = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
        if (IsValidSid(user)) {
            const auto* bytes = static_cast<const unsigned char*>(user);
            sid.assign(bytes, bytes + GetLengthSid(user));
        }
    }
    CloseHandle(token);
    return sid;
}

}  // namespace

bool tcpClientIsThisUser(Ipv4Endpoint client, Ipv4Endpoint server) {
    const std::optional<DWORD> pid = owningProcess(client, server);
    if (!pid) return false;
    std::vector<unsigned char> ours = userOf(GetCurrentProcess());
    // A process we may not look into (another user's, a service's) is not ours.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
    if (process == nullptr) return false;
    std::vector<unsigned char> theirs = userOf(process);
    CloseHandle(process);
    return !ours.empty() && !theirs.empty() && EqualSid(ours.data(), theirs.data());
}

}  // namespace ostrel
