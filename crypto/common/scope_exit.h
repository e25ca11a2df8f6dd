#pragma once

#include <utility>

namespace ostrel::crypto {

// Runs a cleanup however the scope is left (return or exception). Used to destroy
// intermediate key material on every path.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F cleanup) : m_cleanup(std::move(cleanup)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { m_cleanup(); }

private:
    F m_cleanup;
};

}  // namespace ostrel::crypto
