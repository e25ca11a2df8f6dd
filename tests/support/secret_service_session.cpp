/*
 * Runs a private D-Bus bus and GNOME Keyring as child processes and points the environment at
 * them. The constructor starts the bus and records a reason if it cannot; startKeyring and
 * watchPrompts hand that reason back instead of starting anything. Each child writes to a log
 * under the session's root, which serves both for error texts and for counting prompts. Readiness
 * is found by polling, since the daemons start in their own time.
 */
#include "tests/support/secret_service_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace ostrel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Gives back what the command printed and drops its exit status, so callers judge by the text;
// empty when the pipe cannot be opened.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Whether a service owns the Secret Service's name on the session bus now.
bool secretsServed() {
    return output("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null")
               .find("true") != std::string::npos;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& input, const fs::path& log) {
    int pipeFds[2];
    // m_pid stays -1, which makes running() false and stop() do nothing.
    if (::pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    // The child must not keep the write end, or its stdin would not end when the parent closes its
    // own copy.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the opening of the log, so that errors go there too.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (!input.empty()) (void)!::write(pipeFds[1], input.data(), input.size());
    ::close(pipeFds[1]);
}

bool ChildProcess::running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

void ChildProcess::stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// m_root is declared first, so its folder exists before the paths and overrides built from it.
SecretServiceSession::SecretServiceSession(std::optional<fs::path> dataHome)
    : m_dataHome(dataHome.value_or(m_root.path() / "data")),
      m_busAddress("unix:path=" + (m_root.path() / "bus").string()),
      m_home("HOME", m_root.path().c_str()),
      m_runtime("XDG_RUNTIME_DIR", (m_root.path() / "run").c_str()),
      m_data("XDG_DATA_HOME", m_dataHome.c_str()) {
    for (const char* program : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
        if (!onPath(program)) {
            m_unavailable = std::string(program) + " is not installed (scripts/setup installs it)";
            return;
        }
    }
    fs::create_directories(m_root.path() / "run");
    // The XDG rules want the runtime folder open to its owner alone.
    fs::permissions(m_root.path() / "run", fs::perms::owner_all);
    m_busDaemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_busAddress},
        "", m_root.path() / "bus.log");
    // The socket file appears once the daemon has bound its address, so it serves as the sign that
    // the bus is up.
    if (!waitFor([&] { return fs::exists(m_root.path() / "bus"); })) {
        m_unavailable = "dbus-daemon did not start: " + logText("bus.log");
        return;
    }
    useBus(true);
}

SecretServiceSession::~SecretServiceSession() {
    // All three children are stopped before the members go, so m_root removes its folder after
    // their last write.
    m_monitor.reset();
    m_keyring.reset();
    m_busDaemon.reset();
}

void SecretServiceSession::useBus(bool on) { m_bus.set(on ? m_busAddress.c_str() : nullptr); }

std::string SecretServiceSession::startKeyring(const char* password) {
    if (!m_unavailable.empty()) return m_unavailable;
    m_keyring = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        password, m_root.path() / "keyring.log");
    // secretsServed asks the bus named in the environment, so this needs useBus(true), as the
    // constructor leaves it.
    if (waitFor(secretsServed)) return "";
    return "gnome-keyring-daemon did not serve the Secret Service: " + logText("keyring.log");
}

void SecretServiceSession::stopKeyring() { m_keyring.reset(); }

std::string SecretServiceSession::search() const {
    return output("secret-tool search --all xdg:schema org.ostrel.Keystore 2>&1");
}

std::string SecretServiceSession::watchPrompts() {
    if (!m_unavailable.empty()) return m_unavailable;
    if (!onPath("dbus-monitor")) return "dbus-monitor is not installed (scripts/setup installs dbus)";
    // The address is given outright, so the watch does not depend on useBus.
    m_monitor = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-monitor", "--address", m_busAddress,
                                 "type='method_call',interface='org.freedesktop.Secret.Prompt'"},
        "", m_root.path() / "monitor.log");
    // Becoming a monitor, it gives up its own name on the bus, and says so.
    if (waitFor([&] { return logText("monitor.log").find("member=NameLost") != std::string::npos; })) return "";
    return "dbus-monitor did not start";
}

int SecretServiceSession::prompts() const {
    const std::string log = logText("monitor.log");
    int count = 0;
    // The watch also lets Dismiss calls through, but they are not counted: Prompt, Dismiss, Prompt
    // in the log gives 2.
    for (std::size_t at = 0; (at = log.find("interface=org.freedesktop.Secret.Prompt; member=Prompt", at)) !=
                             std::string::npos;
         ++at) {
        ++count;
    }
    return count;
}

// A log not yet created reads as empty, so the waits can poll before it exists.
std::string SecretServiceSession::logText(const char* name) const {
    std::ifstream in(m_root.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ostrel::test
