// Stand-ins of the background services, for tests that run the shell without them.
#include "tests/support/stand_ins/sharing.h"

namespace ostrel {

StandInService::StandInService(std::string name, Trace trace)
    : m_name(std::move(name)), m_trace(std::move(trace)) {}

QCoro::Task<> StandInService::note(const char* operation, std::optional<bool> running) {
    if (running) m_running = *running;
    if (m_trace) m_trace(m_name + "." + operation);
    co_return;
}

QCoro::Task<> StandInSharing::goOnline() {
    bool discoverable = true;
    try {
        discoverable = !m_discoverable || m_discoverable();
    } catch (...) {
        discoverable = false;  // going online never fails its caller
    }
    return note("goOnline", discoverable ? std::optional<bool>(true) : std::nullopt);
}

}  // namespace ostrel
