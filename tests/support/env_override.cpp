/*
 * Remembers a variable's value, or its absence, and restores it on destruction; only the pointer
 * to the name is kept, so the name must outlive the object.
 */
#include "tests/support/env_override.h"

#include <cstdlib>

namespace ostrel::test {

EnvOverride::EnvOverride(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    set(value);
}

EnvOverride::~EnvOverride() { set(m_old ? m_old->c_str() : nullptr); }

void EnvOverride::set(const char* value) {
    if (value != nullptr) {
        ::setenv(m_name, value, 1);
    } else {
        ::unsetenv(m_name);
    }
}

}  // namespace ostrel::test
