#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/env_override.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {

// A child process, stopped (SIGTERM, then waited for) when the object goes.
class ChildProcess {
public:
    // Starts `argv` with this process's environment, writing `input` to its stdin and its
    // output to `log`.
    ChildProcess(const std::vector<std::string>& argv, const std::string& input, const std::filesystem::path& log);
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const;
    void stop();

private:
    pid_t m_pid = -1;
};

// A private desktop session for this process: its own home and runtime folder, its own
// D-Bus session bus and, on demand, a real GNOME Keyring serving the Secret Service there,
// unlocked with a password, its keyrings kept under the private home (or under the data
// folder the caller names) so that a restart finds them again. The environment points at
// it while the object lives.
class SecretServiceSession {
public:
    static constexpr const char* kKeyringPassword = "keyring password";

    // `dataHome`: XDG_DATA_HOME for this process and the keyring (a folder of the session's
    // own when none is given).
    explicit SecretServiceSession(std::optional<std::filesystem::path> dataHome = std::nullopt);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Empty when the bus runs; otherwise why not (a missing program: the caller skips).
    const std::string& unavailable() const { return m_unavailable; }

    // Starts the keyring daemon and waits until it serves the Secret Service; empty when it
    // does, otherwise why not. A wrong password leaves the keyring locked.
    std::string startKeyring(const char* password = kKeyringPassword);
    void stopKeyring();

    // Points this process at the bus again, or at none (as a desktop without one).
    void useBus(bool on);

    // What a user's own tool (secret-tool) finds in the keyring for the program's items.
    std::string search() const;

    // Watches the bus (dbus-monitor) from now on; empty when it does, otherwise why not.
    std::string watchPrompts();
    // How many prompts the program has asked the keyring to put to the user since
    // `watchPrompts` (each a Prompt call: an unlock dialog a person would have to answer).
    int prompts() const;

    const std::filesystem::path& root() const { return m_root.path(); }
    const std::filesystem::path& dataHome() const { return m_dataHome; }

private:
    std::string logText(const char* name) const;

    TempDir m_root;
    std::filesystem::path m_dataHome;
    std::string m_busAddress;
    std::string m_unavailable;
    EnvOverride m_home;
    EnvOverride m_runtime;
    EnvOverride m_data;
    EnvOverride m_display{"DISPLAY", nullptr};
    EnvOverride m_wayland{"WAYLAND_DISPLAY", nullptr};
    EnvOverride m_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    // The bus goes last, after the keyring daemon and the monitor that use it.
    std::unique_ptr<ChildProcess> m_busDaemon;
    std::unique_ptr<ChildProcess> m_keyring;
    std::unique_ptr<ChildProcess> m_monitor;
};

}  // namespace ostrel::test
