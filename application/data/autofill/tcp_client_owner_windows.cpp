#include "application/data/autofill/tcp_client_owner_windows.h"

// clang-format off: winsock2 before windows, iphlpapi after both
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <vector>

namespace ostrel {

namespace tcp_client_owner {

std::vector<TcpRow> systemTcpTable() {
    std::vector<unsigned char> table;
    ULONG size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking its size and reading it: a few tries.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR || table.empty()) return {};
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    std::vector<TcpRow> out;
    out.reserve(rows->dwNumEntries);
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        // Addresses and ports in network order, a port in the low 16 bits of its word.
        out.push_back(TcpRow{
            .local = {ntohl(row.dwLocalAddr), ntohs(static_cast<u_short>(row.dwLocalPort))},
            .remote = {ntohl(row.dwRemoteAddr), ntohs(static_cast<u_short>(row.dwRemotePort))},
            .owningProcess = row.dwOwningPid,
        });
    }
    return out;
}

}  // namespace tcp_client_owner

namespace {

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

bool tcp_client_owner::clientInTableIsThisUser(const std::vector<TcpRow>& table, Ipv4Endpoint client,
                                               Ipv4Endpoint server) {
    const auto same = [](Ipv4Endpoint a, Ipv4Endpoint b) { return a.address == b.address && a.port == b.port; };
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TcpRow& r) { return same(r.local, client) && same(r.remote, server); });
    if (row == table.end()) return false;
    std::vector<unsigned char> ours = userOf(GetCurrentProcess());
    // A process we may not look into (another user's, a service's) is not ours.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row->owningProcess);
    if (process == nullptr) return false;
    std::vector<unsigned char> theirs = userOf(process);
    CloseHandle(process);
    return !ours.empty() && !theirs.empty() && EqualSid(ours.data(), theirs.data());
}

bool tcpClientIsThisUser(Ipv4Endpoint client, Ipv4Endpoint server) {
    return tcp_client_owner::clientInTableIsThisUser(tcp_client_owner::systemTcpTable(), client, server);
}

}  // namespace ostrel
