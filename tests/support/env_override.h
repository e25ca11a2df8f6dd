#pragma once

#include <optional>
#include <string>

namespace ostrel::test {

// Sets (or, with nullptr, removes) an environment variable for the life of the object, then
// puts the old value back.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

    // Changes the value again; the destructor still restores the one from before.
    void set(const char* value);

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace ostrel::test
