#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ostrel {

// Per peer fingerprint, the local sync root at which the two devices were last found in
// sync: while the local root stays there, the periodic tick need not poll that peer.
class SyncCursor {
public:
    void record(const std::string& fingerprint, bool inSync, std::int64_t root) {
        if (inSync) {
            m_roots[fingerprint] = root;
        } else {
            m_roots.erase(fingerprint);
        }
    }
    bool shouldPoll(const std::string& fingerprint, std::int64_t root) const {
        const auto it = m_roots.find(fingerprint);
        return it == m_roots.end() || it->second != root;
    }
    void forget(const std::string& fingerprint) { m_roots.erase(fingerprint); }
    void clear() { m_roots.clear(); }
    bool empty() const { return m_roots.empty(); }

private:
    std::map<std::string, std::int64_t> m_roots;
};

}  // namespace ostrel
