#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hardware/data_protection.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/hardware/secret_service_item.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/support/env_override.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ostrel::crypto {
namespace {

namespace fs = std::filesystem;
using ostrel::test::EnvOverride;
using namespace std::chrono_literals;

Bytes copyOf(const SecureBytes& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process of this test, stopped (SIGTERM, then waited for) when the object goes.
class Child {
public:
    // Starts `argv` with this process's environment, writing `input` to its stdin and its
    // output to `log`.
    Child(const std::vector<std::string>& argv, const std::string& input, const fs::path& log) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A private desktop session: its own home, its own D-Bus session bus and, on demand, a real
// GNOME Keyring serving the Secret Service there, unlocked with a password, its keyrings
// kept under the private home so that a restart finds them again.
class SecretServiceTest : public ::testing::Test {
protected:
    static constexpr const char* kKeyringPassword = "keyring password";

    void SetUp() override {
        for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        }
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const std::string bus = "unix:path=" + (root.path() / "bus").string();
        m_bus.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                               "--address=" + bus},
                      "", root.path() / "bus.log");
        if (!waitFor([&] { return fs::exists(root.path() / "bus"); })) {
            GTEST_SKIP() << "dbus-daemon did not start: " << logText("bus.log");
        }
        busEnv.set(bus.c_str());
    }

    // Starts the keyring daemon and waits until it serves the Secret Service; empty when it
    // does, otherwise why not.
    std::string startKeyring(const char* password = kKeyringPassword) {
        m_keyring.emplace(std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                                   "--components=secrets"},
                          password, root.path() / "keyring.log");
        if (waitFor([] { return SecretServiceItem::connect("probe", "probe") != nullptr; })) return "";
        return "gnome-keyring-daemon did not serve the Secret Service: " + logText("keyring.log");
    }
    void stopKeyring() { m_keyring.reset(); }

    // What a user's own tool finds in the keyring for the protector key.
    std::string searchWithSecretTool() {
        const std::string command = "secret-tool search --all xdg:schema org.ostrel.Keystore 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }

    std::string logText(const char* name) const {
        const Bytes bytes = fileBytes(root.path() / name);
        return std::string(bytes.begin(), bytes.end());
    }

    fs::path protectorFile() const {
        return dataHome / "Ostrel" / "keystore" / DataProtection::kProtectorFile;
    }

    test::TempDir root;
    const fs::path runtime = root.path() / "run";
    const fs::path dataHome = root.path() / "data";
    EnvOverride homeEnv{"HOME", root.path().c_str()};
    EnvOverride runtimeEnv{"XDG_RUNTIME_DIR", runtime.c_str()};
    EnvOverride dataEnv{"XDG_DATA_HOME", dataHome.c_str()};
    EnvOverride displayEnv{"DISPLAY", nullptr};
    EnvOverride waylandEnv{"WAYLAND_DISPLAY", nullptr};
    EnvOverride busEnv{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    DefaultCryptoBackend backend;
    // The bus goes last, after the keyring daemon that uses it.
    std::optional<Child> m_bus;
    std::optional<Child> m_keyring;
};

TEST_F(SecretServiceTest, TheProtectorKeyLivesInTheKeyringAndSurvivesARestart) {
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    Bytes secret;
    {
        PlatformHardwareSecret platform(backend, dataHome);
        secret = copyOf(platform.create());
    }
    // Nothing in the data folder opens the entry: the key is in the keyring only.
    EXPECT_FALSE(fs::exists(protectorFile()));
    const std::string found = searchWithSecretTool();
    EXPECT_NE(found.find("attribute.entry = ostrel.keystore.protector.v1"), std::string::npos) << found;

    // The program and the keyring start again: the same device secret reads back.
    stopKeyring();
    ASSERT_EQ(startKeyring(), "");
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), secret);

    // A copy of the data folder elsewhere opens nothing without this user's keyring.
    stopKeyring();
    busEnv.set(nullptr);
    EXPECT_THROW(PlatformHardwareSecret(backend, dataHome).obtain(), HardwareSecretMissing);
}

TEST_F(SecretServiceTest, AKeyKeptInTheFileMovesIntoTheKeyringOnce) {
    // Made while no service ran: the protector key is a file.
    busEnv.set(nullptr);
    Bytes secret;
    {
        PlatformHardwareSecret platform(backend, dataHome);
        secret = copyOf(platform.create());
    }
    ASSERT_TRUE(fs::exists(protectorFile()));
    const Bytes protector = fileBytes(protectorFile());

    // The next start with a service moves it there and removes the file.
    busEnv.set(("unix:path=" + (root.path() / "bus").string()).c_str());
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), secret);
    EXPECT_FALSE(fs::exists(protectorFile()));
    {
        std::unique_ptr<SecretServiceItem> item =
            SecretServiceItem::connect(std::string(DataProtection::kProtectorEntry), "label");
        ASSERT_TRUE(item);
        EXPECT_EQ(copyOf(*item->read()), protector);
    }

    // Later starts read it from the keyring, also after the keyring restarted.
    stopKeyring();
    ASSERT_EQ(startKeyring(), "");
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, dataHome).obtain()), secret);
    EXPECT_FALSE(fs::exists(protectorFile()));
}

TEST_F(SecretServiceTest, ALockedKeyringIsAnErrorNotAQuietStepDownToAFile) {
    if (const std::string why = startKeyring(); !why.empty()) GTEST_SKIP() << why;
    PlatformHardwareSecret(backend, dataHome).create();
    stopKeyring();
    // The keyring starts again, but the password does not unlock it.
    ASSERT_EQ(startKeyring("wrong password"), "");
    PlatformHardwareSecret platform(backend, dataHome);
    EXPECT_THROW(platform.obtain(), HardwareSecretMissing);
    EXPECT_ANY_THROW(platform.import(SecureBytes::copyOf(Bytes(32, 4))));
    EXPECT_FALSE(fs::exists(protectorFile()));
}

TEST_F(SecretServiceTest, WithoutAServiceTheKeyIsAPrivateFile) {
    // A bus runs, but nothing serves the Secret Service on it; and no bus at all.
    for (const bool withBus : {true, false}) {
        if (!withBus) busEnv.set(nullptr);
        EXPECT_EQ(SecretServiceItem::connect("x", "x"), nullptr);
        const test::TempDir data;
        Bytes secret;
        {
            PlatformHardwareSecret platform(backend, data.path());
            secret = copyOf(platform.create());
        }
        const fs::path file = data.path() / "Ostrel" / "keystore" / DataProtection::kProtectorFile;
        ASSERT_TRUE(fs::exists(file)) << withBus;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(copyOf(PlatformHardwareSecret(backend, data.path()).obtain()), secret);
    }
}

}  // namespace
}  // namespace ostrel::crypto
