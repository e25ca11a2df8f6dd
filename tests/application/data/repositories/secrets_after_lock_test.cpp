// What a locked vault leaves in this process's memory: nothing of a field value or of the
// master keyring's text may be found anywhere readable, freed blocks of the worker
// threads included, once a session that loaded the view has been locked.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <iostream>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include "application/core/async/cancellation.h"
#include "application/core/async/detach.h"
#include "application/shared/secret_ui.h"
#include "application/data/repositories/keyring_codec.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/membership_service.h"
#include "application/core/holder_watch.h"
#include "application/core/provider_container.h"
#include "application/features/access/controller/access_controller.h"
#include "application/features/access/view/access_screen.h"
#include "application/features/access/view/password_dialog.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/controller/profiles_repository.h"
#include "application/features/profiles/view/profile_sheets.h"
#include "application/features/sharing/controller/share_import.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/unlock/controller/unlock.h"
#include "application/shared/obscured_field.h"
#include "application/shared/sheet_host.h"
#include "link/share/share_file.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/shared/pattern_lock.h"
#include "application/shared/pin_pad.h"
#include "crypto/common/base64.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "domain/keys/key_types.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/application/features/secret/secret_screen_fixture.h"
#include "tests/application/shell/lifecycle/fake_timers.h"
#include "tests/application/features/support/test_shell.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// A secret the test looks for without holding it: kept XOR-masked, and compared byte by
// byte with the mask taken off in registers, so the only plain copies in the process are
// those the code under test made.
class MaskedNeedle {
public:
    static constexpr std::uint8_t kMask = 0xA5;

    // A random text of `length` characters of `alphabet` (letters and digits unless said).
    static MaskedNeedle random(std::size_t length,
                               std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") {
        MaskedNeedle needle;
        for (std::size_t i = 0; i < length; ++i) {
            const auto pick = randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()));
            needle.m_masked.push_back(static_cast<std::uint8_t>(alphabet[pick] ^ kMask));
        }
        return needle;
    }
    // The digits of `values`, each taken as a number from 0 to 9.
    static MaskedNeedle digitsOf(const std::vector<int>& values) {
        MaskedNeedle needle;
        for (int value : values) needle.m_masked.push_back(static_cast<std::uint8_t>(('0' + value) ^ kMask));
        return needle;
    }
    // Masks `plain` and zeroes it.
    static MaskedNeedle taking(std::string& plain) {
        MaskedNeedle needle;
        for (char& c : plain) needle.m_masked.push_back(static_cast<std::uint8_t>(c ^ kMask));
        sodium_memzero(plain.data(), plain.size());
        return needle;
    }

    // The plain text, to hand to the code under test (which must zero it).
    std::string plain() const {
        std::string text(m_masked.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(m_masked[i] ^ kMask);
        return text;
    }
    std::size_t size() const { return m_masked.size(); }
    char at(std::size_t i) const { return static_cast<char>(m_masked[i] ^ kMask); }
    // The same text as UTF-16, the form a Qt string holds.
    MaskedNeedle utf16() const {
        MaskedNeedle wide;
        for (std::uint8_t masked : m_masked) {
            wide.m_masked.push_back(masked);
            wide.m_masked.push_back(kMask);
        }
        return wide;
    }
    // Writes the plain text to `out`, which has room for it, with stores the compiler
    // keeps.
    void writeTo(volatile char* out) const {
        for (std::size_t i = 0; i < m_masked.size(); ++i) out[i] = static_cast<char>(m_masked[i] ^ kMask);
    }
    bool equals(std::string_view text) const { return text.size() == m_masked.size() && matchesAt(text.data(), 0, m_masked.size()); }

    // Where in the `size` bytes at `at` the needle, or either half of it, first shows, if
    // anywhere: a freed block keeps its text behind the allocator's own first 16 bytes. A
    // short needle (a PIN, a pattern) is looked for whole: its halves, a few digits each,
    // are found anywhere by chance, and a copy of a text that short stays whole in freed
    // memory (a string keeps it inside itself, a Qt string behind its header).
    std::optional<std::size_t> foundIn(const char* at, std::size_t size) const {
        constexpr std::size_t kShortNeedle = 24;
        if (m_masked.size() < kShortNeedle) {
            const char* whole = find(at, size, 0, m_masked.size());
            return whole ? std::optional<std::size_t>(static_cast<std::size_t>(whole - at)) : std::nullopt;
        }
        const std::size_t half = m_masked.size() / 2;
        if (const char* first = find(at, size, 0, half)) return static_cast<std::size_t>(first - at);
        if (const char* second = find(at, size, half, m_masked.size() - half)) {
            return static_cast<std::size_t>(second - at);
        }
        return std::nullopt;
    }

private:
    bool matchesAt(const char* at, std::size_t from, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (static_cast<std::uint8_t>(at[i]) != (m_masked[from + i] ^ kMask)) return false;
        }
        return true;
    }
    const char* find(const char* at, std::size_t size, std::size_t from, std::size_t count) const {
        if (size < count) return nullptr;
        const int first = m_masked[from] ^ kMask;
        for (const char* p = at; p + count <= at + size;) {
            p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(at + size - p)));
            if (p == nullptr || p + count > at + size) return nullptr;
            if (matchesAt(p, from, count)) return p;
            ++p;
        }
        return nullptr;
    }

    std::vector<std::uint8_t> m_masked;
};

// A readable mapping of this process, as /proc/self/maps lists it.
struct Mapping {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    std::string line;
};

std::string firstLineOf(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The thread whose stack the mapping is, found by where each waiting thread's stack
// pointer is (the second-to-last field of its syscall line), or nothing when no thread's stack lies in it.
std::string stackOwnerOf(const Mapping& mapping) {
    std::string owner;
    const std::filesystem::path tasks("/proc/self/task");
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::istringstream fields(firstLineOf(task.path() / "syscall"));
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        if (words.size() < 3) continue;
        const std::uintptr_t sp = std::stoull(words[words.size() - 2], nullptr, 16);
        if (sp < mapping.from || sp >= mapping.to) continue;
        owner += " thread " + task.path().filename().string() + " \"" + firstLineOf(task.path() / "comm") + "\"";
        owner += " (its stack pointer " + std::to_string(mapping.to - sp) + " bytes below the top)";
    }
    return owner.empty() ? " no waiting thread's stack" : owner;
}

// What a scan found: how many readable stretches of memory hold the needle, and where.
struct Scan {
    int found = 0;
    std::string where;
};

// Every readable mapping is read through /proc/self/mem (a page that cannot be read is
// skipped, never touched), a piece at a time. The scan's own buffers (the pieces, the list
// of mappings) are a mapping of their own, left out of the scan, and it allocates nothing
// until it finds something: a block it took from the heap could be the very freed block
// that still holds the secret. Each find names its mapping, how far below the mapping's
// top it lies (a thread's stack grows down from there) and the thread whose stack that is.
Scan scanFor(const MaskedNeedle& needle) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    constexpr std::size_t kOverlap = 64;
    constexpr std::size_t kMapsRoom = std::size_t{1} << 20;
    constexpr std::size_t kMapped = kPiece + kOverlap + kMapsRoom;
    Scan scan;
    void* mapped = ::mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        scan.found = -1;
        return scan;
    }
    auto* buffer = static_cast<char*>(mapped);
    char* const maps = buffer + kPiece + kOverlap;
    const auto own = reinterpret_cast<std::uintptr_t>(mapped);
    std::size_t mapsLength = 0;
    const int mapsFile = ::open("/proc/self/maps", O_RDONLY);
    for (ssize_t got = 1; got > 0 && mapsLength < kMapsRoom - 1; mapsLength += static_cast<std::size_t>(got)) {
        got = std::max<ssize_t>(::read(mapsFile, maps + mapsLength, kMapsRoom - 1 - mapsLength), 0);
    }
    ::close(mapsFile);
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    for (char* line = maps; line < maps + mapsLength;) {
        char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(maps + mapsLength - line)));
        if (end == nullptr) end = maps + mapsLength;
        const std::string_view text(line, static_cast<std::size_t>(end - line));
        line = end + 1;
        char* cursor = nullptr;
        Mapping mapping;
        mapping.from = std::strtoull(text.data(), &cursor, 16);
        mapping.to = std::strtoull(cursor + 1, &cursor, 16);
        if (cursor[1] != 'r' || mapping.from == own || text.find("[vvar]") != std::string_view::npos ||
            text.find("[vsyscall]") != std::string_view::npos) {
            continue;
        }
        for (std::uintptr_t at = mapping.from; at < mapping.to; at += kPiece) {
            const std::size_t want = std::min<std::size_t>(kPiece + kOverlap, mapping.to - at);
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            if (got <= 0) continue;
            const std::optional<std::size_t> offset = needle.foundIn(buffer, static_cast<std::size_t>(got));
            if (!offset) continue;
            ++scan.found;
            mapping.line = std::string(text);
            scan.where += "\n  in " + mapping.line + ", " + std::to_string(mapping.to - at - *offset) +
                          " bytes below its top:" + stackOwnerOf(mapping);
        }
    }
    ::close(mem);
    sodium_memzero(buffer, kMapped);
    ::munmap(mapped, kMapped);
    return scan;
}

// Keeps every worker of the vault's pool busy until released, so that nothing queued on
// the pool meanwhile runs on them: a session that closes then cannot reach their stacks.
// The tasks only spin on flags, so that they leave what lies deeper on the stacks as it is.
class BusyWorkers {
public:
    // Once the jobs queued before have run.
    BusyWorkers() : m_workers(vaultPool()->maxThreadCount()) {
        while (vaultPool()->activeThreadCount() > 0) std::this_thread::yield();
        for (int i = 0; i < m_workers; ++i) {
            m_tasks.push_back(QtConcurrent::run(vaultPool(), [this] {
                m_started.fetch_add(1);
                while (!m_go.load()) std::this_thread::yield();
            }));
        }
        while (m_started.load() < m_workers) std::this_thread::yield();
    }
    ~BusyWorkers() { release(); }
    BusyWorkers(const BusyWorkers&) = delete;
    BusyWorkers& operator=(const BusyWorkers&) = delete;

    void release() {
        m_go.store(true);
        for (QFuture<void>& task : m_tasks) task.waitForFinished();
        m_tasks.clear();
    }

private:
    const int m_workers;
    std::atomic<int> m_started{0};
    std::atomic<bool> m_go{false};
    std::vector<QFuture<void>> m_tasks;
};

// Creates a vault with a profile (whose identity goes into the master keyring) and an item
// with a field, unlocks it, loads the view, locks it and looks for the field's value and
// the keyring's text.
TEST(SecretsAfterLock, NoFieldValueOrKeyringTextIsLeftInMemory) {
    {
        TempDir dir;
        std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
        crypto::DefaultCryptoBackend backend;
        crypto::test::FakeHardwareSecret hardwareSecret;
        crypto::VaultCrypto vaultCrypto(backend, hardwareSecret);
        VaultRepository repo(vaultCrypto, VaultDao(*db), *db);
        const std::string password = "the master's own password";
        const MaskedNeedle value = MaskedNeedle::random(48);
        std::optional<MaskedNeedle> keyringText;
        std::string secretId;
        const domain::HistoryStamp by{"Desk", domain::HistoryStamp::kMasterLabel, "", true};

        {
            // Create: the item is written with a history entry that snapshots its field.
            crypto::VaultSession made = runTask(repo.createVault(password));
            runTask(repo.profileAccess().createProfile(made, "Kid", "child_care", "", crypto::PasswordSecret("the kid's password")));
            const std::vector<OpenNode> roots = repo.reads().roots(made);
            const OpenNode& root = roots.front();
            TreeWriter::CreateOptions options;
            options.by = by;
            options.fields.emplace_back("f1", domain::KeyTypes::byId("password"), value.plain());
            secretId = repo.treeWriter().createChild("Bank", root, made, crypto::NodeType::secret, options).id;
            options.fields.clear();

            // The keyring's text holds the profile's private key as base64: that text is
            // the needle.
            std::optional<OpenNode> keyring = VaultRepositoryTestAccess::keyringNode(repo, made);
            ASSERT_TRUE(keyring && keyring->payload->registry);
            keyring->key.destroy();
            std::map<std::string, crypto::IdentityPayload> identities =
                keyring_codec::decode(keyring->payload->registry);
            ASSERT_EQ(identities.size(), 1U);
            std::string text = crypto::toBase64(identities.begin()->second.secretKey.bytes());
            keyringText = MaskedNeedle::taking(text);
            for (auto& [id, identity] : identities) identity.destroy();
            repo.reads().closeSession(made);
            made.destroy();
        }
        {
            // Unlock, load the view, lock.
            crypto::UnlockOutcome outcome = runTask(repo.unlock(crypto::PasswordSecret(std::string(password))));
            auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
            ASSERT_NE(success, nullptr);
            {
                const ProfileView view = runTask(repo.reads().loadProfileView(success->session));
                const OpenNode* item = view.find(secretId);
                ASSERT_NE(item, nullptr);
                ASSERT_EQ(item->payload->fields.size(), 1U);
                EXPECT_TRUE(value.equals(item->payload->fields.front()["v"].get_ref<const crypto::SecureString&>()));
            }
            repo.reads().closeSession(success->session);
            success->session.destroy();
        }
        const Scan valueScan = scanFor(value);
        EXPECT_EQ(valueScan.found, 0) << "the field value" << valueScan.where;
        const Scan keyringScan = scanFor(*keyringText);
        EXPECT_EQ(keyringScan.found, 0) << "the keyring's text" << keyringScan.where;
    }
}

// What a job that opens a secret does to its thread's stack: the text is left a few
// kilobytes below the job's own frame once it returns, deeper than an idle worker's frames
// reach.
[[gnu::noinline]] void spillOntoStack(const MaskedNeedle& secret) {
    char area[4096];
    secret.writeTo(area);
}

// Each helper that runs work on the pool clears what the work left on the worker's stack
// as it ends, for the worker may take nothing else for a long time (here it is held busy).
TEST(SecretsAfterLock, NoJobLeavesASecretOnItsWorkersStack) {
    QThreadPool* pool = vaultPool();
    const int workers = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    crypto::ScopeExit restore([&] { pool->setMaxThreadCount(workers); });
    struct Spilling {
        explicit Spilling(const MaskedNeedle& secret) : secret(secret) {}
        ~Spilling() { spillOntoStack(secret); }
        const MaskedNeedle& secret;
    };
    using Run = std::function<void(const MaskedNeedle&)>;
    const std::vector<std::pair<const char*, Run>> helpers = {
        {"runOffThread",
         [](const MaskedNeedle& secret) { runTask(runOffThread([&] { spillOntoStack(secret); return 0; })); }},
        {"runOnWorkers",
         [](const MaskedNeedle& secret) {
             runTask(runOnWorkers(CancelSource().token(), [&](const CancelToken&) { spillOntoStack(secret); }));
         }},
        {"blockingMapOnAnyThread",
         [](const MaskedNeedle& secret) {
             std::vector<int> items(64);
             blockingMapOnAnyThread(items, [&](int&) { spillOntoStack(secret); });
         }},
        {"freeOnPool",
         [](const MaskedNeedle& secret) {
             freeOnPool(std::make_unique<Spilling>(secret)).waitForFinished();
         }},
    };
    for (const auto& [name, run] : helpers) {
        SCOPED_TRACE(name);
        const MaskedNeedle secret = MaskedNeedle::random(48);
        run(secret);
        BusyWorkers busy;
        const Scan scan = scanFor(secret);
        EXPECT_EQ(scan.found, 0) << scan.where;
    }
}

// How a secret is entered on the unlock screen: typed into the password field, keyed into
// the PIN pad, drawn on the pattern lock, or a delete-all code typed into the password
// field, which wipes the vault and opens a new one under the code.
enum class Entry { password, pin, pattern, duressCode };

// A needle that shows nowhere in memory yet, in either form: a short one could otherwise
// be there by chance before the test typed it.
MaskedNeedle freshNeedle(const std::function<MaskedNeedle()>& make) {
    for (;;) {
        MaskedNeedle needle = make();
        if (scanFor(needle).found == 0 && scanFor(needle.utf16()).found == 0) return needle;
    }
}

// Every dot in a random order, as the pattern lock records it when they are taken in that
// order: a line that jumps over a dot not taken yet takes it in on the way.
MaskedNeedle randomPattern() {
    std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (std::size_t i = order.size() - 1; i > 0; --i) {
        std::swap(order[i], order[randombytes_uniform(static_cast<std::uint32_t>(i + 1))]);
    }
    std::vector<int> drawn;
    const auto taken = [&](int dot) { return std::find(drawn.begin(), drawn.end(), dot) != drawn.end(); };
    for (int dot : order) {
        if (taken(dot)) continue;
        if (!drawn.empty()) {
            const std::optional<int> over = PatternLock::dotBetween(drawn.back(), dot);
            if (over && !taken(*over)) drawn.push_back(*over);
        }
        drawn.push_back(dot);
    }
    return MaskedNeedle::digitsOf(drawn);
}

MaskedNeedle secretFor(Entry entry) {
    switch (entry) {
    case Entry::password: return MaskedNeedle::random(32);
    case Entry::pin: return freshNeedle([] { return MaskedNeedle::random(12, "0123456789"); });
    case Entry::pattern: return freshNeedle(randomPattern);
    case Entry::duressCode: return freshNeedle([] { return MaskedNeedle::random(10); });
    }
    return MaskedNeedle::random(32);
}

// The unlock screen over the shell's locked vault, showing the input for `entry`.
std::unique_ptr<UnlockScreen> openScreen(const std::shared_ptr<TestShell>& shell, const FakeClock& clock,
                                         Entry entry) {
    auto screen = std::make_unique<UnlockScreen>(std::make_unique<Unlock>(shell, clock, nullptr), shell->lockHandle());
    WidgetDriver::show(*screen, QSize(480, 760));
    screen->setSettings(AppSettings{.hasPin = entry == Entry::pin, .hasPattern = entry == Entry::pattern});
    // The first method (the password) is offered on the next turn of the loop.
    WidgetDriver::pump();
    if (entry == Entry::pin) screen->unlock().chooseMethod(UnlockMethod::pin);
    if (entry == Entry::pattern) screen->unlock().chooseMethod(UnlockMethod::pattern);
    return screen;
}

// Enters the first `count` characters of the secret with the screen's input, a key at a
// time as a person does, so that the test itself holds no copy of the text; returns the
// input, or null when the screen shows none.
QWidget* enter(UnlockScreen& screen, Entry entry, const MaskedNeedle& secret, std::size_t count) {
    QWidget* input = nullptr;
    WidgetDriver::waitUntil([&] {
        input = entry == Entry::pin       ? static_cast<QWidget*>(screen.findChild<PinPad*>())
                : entry == Entry::pattern ? static_cast<QWidget*>(screen.findChild<PatternLock*>())
                                          : screen.findChild<QLineEdit*>(QStringLiteral("unlockPassword"));
        return input != nullptr;
    });
    for (std::size_t i = 0; input != nullptr && i < count; ++i) {
        // The pattern's dots are taken with the digit keys, 1 for the first dot.
        if (entry == Entry::pattern) {
            QTest::keyClick(input, static_cast<Qt::Key>(Qt::Key_1 + (secret.at(i) - '0')));
        } else {
            QTest::keyClick(input, secret.at(i));
        }
    }
    return input;
}

// A secret entered on the real unlock screen: left there when the screen goes without an
// attempt, or entered first with its last character missing and again whole. Neither the
// screen that went nor the vault opened and locked again leaves a copy of it, in the form
// the input holds (UTF-16) or the one the key derivation takes (UTF-8); and the input's
// copy is gone as soon as the vault has opened.
void expectNoEnteredSecretLeft(Entry entry) {
    TempDir dir;
    auto shell = std::make_shared<TestShell>(dir.path());
    const MaskedNeedle secret = secretFor(entry);
    const MaskedNeedle master = entry == Entry::password ? secret : MaskedNeedle::random(32);
    shell->openSession(runTask(shell->createVault(master.plain())));
    if (entry == Entry::pin || entry == Entry::pattern) {
        const crypto::MethodKind kind = entry == Entry::pin ? crypto::MethodKind::pin : crypto::MethodKind::pattern;
        runTask(shell->addMasterCredential(kind, "Quick unlock", crypto::PasswordSecret(secret.plain()),
                                           *shell->session()));
    } else if (entry == Entry::duressCode) {
        static_cast<void>(runTask(shell->repository().duressCodes().addDeleteAllCredential(
            "password", "Master · delete-all password", crypto::PasswordSecret(secret.plain()), *shell->session())));
    }
    shell->repository().reads().closeSession(*shell->session());
    shell->lockNow();
    // Whether a freed block keeps its text until the scan depends on what the heap hands out
    // meanwhile: a few visits make a leak certain to show.
    for (int visit = 0; visit < 4 && !::testing::Test::HasFailure(); ++visit) {
        SCOPED_TRACE(visit);
        const MaskedNeedle typed = secretFor(entry);
        FakeClock clock;
        std::unique_ptr<UnlockScreen> screen = openScreen(shell, clock, entry);
        ASSERT_NE(enter(*screen, entry, typed, typed.size()), nullptr);
        screen.reset();
        const Scan left = scanFor(typed.utf16());
        EXPECT_EQ(left.found, 0) << "the text left in the screen that went" << left.where;
    }
    {
        FakeClock clock;
        std::unique_ptr<UnlockScreen> screen = openScreen(shell, clock, entry);
        const auto error = [&] { return screen->unlock().state().error.value_or(QString()); };

        QWidget* input = enter(*screen, entry, secret, secret.size() - 1);
        ASSERT_NE(input, nullptr);
        QTest::keyClick(input, Qt::Key_Return);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return error() == UnlockTexts::kIncorrect; }, 60s));

        input = enter(*screen, entry, secret, secret.size());
        ASSERT_NE(input, nullptr);
        QTest::keyClick(input, Qt::Key_Return);
        if (entry == Entry::duressCode) {
            ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->openVaultDialog() != nullptr; }, 60s));
            WidgetDriver::click(WidgetDriver::button(screen->openVaultDialog(), OpenVaultDialog::kOpen));
        }
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return shell->session() != nullptr; }, 60s)) << error().toStdString();
        WidgetDriver::pump();
        const Scan taken = scanFor(secret.utf16());
        EXPECT_EQ(taken.found, 0) << "the entered text, once the vault opened" << taken.where;

        shell->repository().reads().closeSession(*shell->session());
        shell->lockNow();
    }
    WidgetDriver::pump();

    const Scan typed = scanFor(secret.utf16());
    EXPECT_EQ(typed.found, 0) << "the entered text" << typed.where;
    const Scan derived = scanFor(secret);
    EXPECT_EQ(derived.found, 0) << "its UTF-8 form" << derived.where;
}

// The text an attempt takes is zeroed, spare room included, before its storage goes back
// to the heap. A scan after the unlock cannot tell: the unlock's own allocations cut up and
// reuse that block within milliseconds. Read again at once, before anything has reused it,
// the block holds none of the text.
TEST(SecretsAfterLock, TheTextAnAttemptTakesIsZeroedBeforeItsStorageIsFreed) {
    qtApp();
    TempDir dir;
    auto shell = std::make_shared<TestShell>(dir.path());
    FakeClock clock;
    Unlock unlock(shell, clock, nullptr);
    const MaskedNeedle password = MaskedNeedle::random(32);
    QString typed = roomForTypedText();
    for (std::size_t i = 0; i < password.size(); ++i) typed.append(QChar(password.at(i)));
    const auto storage = reinterpret_cast<std::uintptr_t>(typed.constData());
    QCoro::Task<> attempt = unlock.submitPassword(std::move(typed));
    std::array<char, 128> block{};
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    const ssize_t got = ::pread(mem, block.data(), block.size(), static_cast<off_t>(storage));
    ::close(mem);
    ASSERT_EQ(got, static_cast<ssize_t>(block.size()));
    EXPECT_FALSE(password.utf16().foundIn(block.data(), block.size()).has_value());
    runTask(std::move(attempt));
}

TEST(SecretsAfterLock, NoTypedPasswordIsLeftInMemory) {
    qtApp();
    const std::vector<std::pair<const char*, Entry>> entries = {
        {"password", Entry::password},
        {"PIN", Entry::pin},
        {"pattern", Entry::pattern},
        {"duress code", Entry::duressCode},
    };
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        expectNoEnteredSecretLeft(entry);
    }
}

// The removal password is typed once to set it and again before each removal; neither
// the key derivation's frames nor the worker that ran it may keep the text.
TEST(SecretsAfterLock, NoRemovalPasswordIsLeftInMemory) {
    qtApp();
    TempDir dir;
    auto shell = std::make_shared<TestShell>(dir.path());
    shell->openSession(runTask(shell->createVault(MaskedNeedle::random(32).plain())));
    crypto::DefaultCryptoBackend backend;
    auto identity = std::make_shared<link::DeviceIdentity>();
    identity->signingKeyPair = backend.generateEd25519KeyPair();
    identity->exchangeKeyPair = backend.generateX25519KeyPair();
    identity->displayName = "Desk";
    MembershipService membership(backend, VaultDao(shell->database()), shell->repository(), identity);

    const MaskedNeedle first = MaskedNeedle::random(48);
    const MaskedNeedle second = MaskedNeedle::random(48);
    runTask(membership.setRemovalPassword(first.plain()));
    EXPECT_TRUE(runTask(membership.verifyRemovalPassword(first.plain())));
    EXPECT_FALSE(runTask(membership.verifyRemovalPassword(second.plain())));
    runTask(membership.setRemovalPassword(second.plain(), first.plain()));
    EXPECT_TRUE(runTask(membership.verifyRemovalPassword(second.plain())));
    WidgetDriver::pump();

    for (const MaskedNeedle* needle : {&first, &second}) {
        const Scan left = scanFor(*needle);
        EXPECT_EQ(left.found, 0) << "the removal password" << left.where;
    }
}

// Types the needle into `input` a key at a time, as a person does: the test holds no
// copy of the text.
void typeInto(QWidget* input, const MaskedNeedle& text) {
    for (std::size_t i = 0; i < text.size(); ++i) QTest::keyClick(input, text.at(i));
}

// A vault open in a test shell, its master password kept only masked.
struct OpenShell {
    OpenShell() {
        shell->openSession(runTask(shell->createVault(master.plain())));
    }
    // Locks, opens again with the master password and locks again, as a person would
    // between using the vault and leaving it.
    void lockUnlockAndLock() {
        lock();
        crypto::UnlockOutcome outcome = runTask(shell->unlock(crypto::PasswordSecret(master.plain())));
        auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
        ASSERT_NE(success, nullptr);
        shell->openSession(std::move(success->session));
        lock();
    }
    void lock() {
        shell->repository().reads().closeSession(*shell->session());
        shell->lockNow();
        WidgetDriver::pump();
    }

    TempDir dir;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>(dir.path());
    const MaskedNeedle master = MaskedNeedle::random(32);
};

// Neither form of the needle (as typed into a Qt field, as the key derivation takes it)
// is anywhere in memory.
void expectGone(const MaskedNeedle& needle, const char* what) {
    const Scan typed = scanFor(needle.utf16());
    EXPECT_EQ(typed.found, 0) << what << " (as typed)" << typed.where;
    const Scan derived = scanFor(needle);
    EXPECT_EQ(derived.found, 0) << what << " (UTF-8)" << derived.where;
}

// A share file is opened on the real password sheet, its password typed key by key, and
// its secret is imported into the vault; after the vault is locked, opened and locked
// again, neither the password nor the shared value is in memory, the heap of the worker
// that opened the file included.
TEST(SecretsAfterLock, NoShareFilePasswordOrSharedValueIsLeftInMemory) {
    qtApp();
    OpenShell open;
    const MaskedNeedle password = MaskedNeedle::random(32);
    const MaskedNeedle value = MaskedNeedle::random(38);
    auto backend = std::make_shared<crypto::DefaultCryptoBackend>();
    const std::filesystem::path file = open.dir / "shared.ostrel";
    {
        // The file, made without leaving a copy of either: the value is written straight
        // into the field that carries it.
        link::SharePayload payload;
        link::ShareNode node;
        node.name = "Shared";
        node.type = link::ShareNode::kSecret;
        link::Json field = link::Json::object();
        field["i"] = "f1";
        field["k"] = "password";
        field["v"] = std::string(value.size(), '\0');
        value.writeTo(field["v"].get_ref<std::string&>().data());
        node.fields.push_back(std::move(field));
        payload.nodes.push_back(std::move(node));
        const Bytes sealed = runTask(link::ShareFile::seal({}, backend, crypto::PasswordSecret(password.plain()),
                                                           std::move(payload)));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(sealed.data()),
                                                    static_cast<std::streamsize>(sealed.size()));
    }

    SheetHost host(new QWidget);
    WidgetDriver::show(host, QSize(480, 720));
    ShareFileOperations operations;
    bool imported = false;
    operations.open = [&](std::shared_ptr<Bytes> bytes, crypto::PasswordSecret typed) -> QCoro::Task<bool> {
        QCoro::Task<link::ShareFileContents> opening = link::ShareFile::open(backend, std::move(bytes), std::move(typed));
        link::ShareFileContents contents = co_await std::move(opening);
        std::vector<OpenNode> roots = open.shell->repository().reads().roots(*open.shell->session());
        const OpenNode& root = roots.front();
        ShareImporter importer(open.shell->repository(), *open.shell->session(), nullptr, contents.attachments);
        for (const link::ShareNode& node : contents.payload.nodes) {
            QCoro::Task<void> importing = importer.importInto(node, root);
            co_await std::move(importing);
        }
        imported = importer.created() == 1;
        co_return true;
    };
    bool finished = false;
    detach(host.content(), importShareFile(host.content(), operations), [&] { finished = true; });
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        dialog = host.findChild<QFileDialog*>(ShareFileTexts::kOpenDialogName);
        return dialog && dialog->isVisible();
    }));
    dialog->selectFile(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(dialog, "accept");
    EnterSharePasswordSheet* sheet = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        sheet = qobject_cast<EnterSharePasswordSheet*>(host.topSheet());
        return sheet != nullptr;
    }));
    typeInto(sheet->field()->lineEdit(), password);
    QTest::keyClick(sheet->field()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return finished; }, 60s));
    EXPECT_TRUE(imported);

    open.lockUnlockAndLock();
    expectGone(password, "the share file's password");
    const Scan shared = scanFor(value);
    EXPECT_EQ(shared.found, 0) << "the shared value" << shared.where;
}

// The shell's open session, shared as long as the shell lives, or null.
std::shared_ptr<const crypto::VaultSession> sessionOf(const std::shared_ptr<TestShell>& shell) {
    const crypto::VaultSession* open = shell->session();
    return open ? std::shared_ptr<const crypto::VaultSession>(shell, open) : nullptr;
}

// The access screen's holder, built in each test's container over its test shell.
const Provider<AccessController> shellAccessProvider(
    "shellAccessProvider", ProviderLifetime::AutoDispose,
    [](ProviderRef&) -> std::shared_ptr<AccessController> { throw std::logic_error("built over a test shell only"); });

// The holder's services over the test shell's vault.
AccessController::Services shellAccess(const std::shared_ptr<TestShell>& shell) {
    AccessController::Services services;
    services.session = [shell] { return sessionOf(shell); };
    services.repository = [shell]() -> QCoro::Task<std::shared_ptr<VaultRepository>> {
        co_return std::shared_ptr<VaultRepository>(shell, &shell->repository());
    };
    services.decoyContent = [] { return DecoyContent{}; };
    services.reloadTree = []() -> QCoro::Task<> { co_return; };
    return services;
}

// A password added on the real access screen, typed key by key into its dialog (twice), and
// then one typed to remove: after the vault locks neither is in memory in either form.
TEST(SecretsAfterLock, NoCodeTypedOnTheAccessScreenIsLeftInMemory) {
    qtApp();
    OpenShell open;
    const std::string masterId = open.shell->session()->identityId();
    SheetHost host(new QWidget);
    WidgetDriver::show(host, QSize(600, 900));
    ProviderContainer container;
    container.overrideWith(shellAccessProvider, [shell = open.shell](ProviderRef&) {
        return std::make_shared<AccessController>(shellAccess(shell));
    });
    auto* screen = new AccessScreen(new HolderWatch<AccessController>(container, shellAccessProvider), host.content());
    screen->resize(600, 900);
    screen->show();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->row(masterId, false, "password") != nullptr; }));

    const auto enter = [&](const QString& action, const MaskedNeedle& code, bool confirm) {
        QAbstractButton* button = WidgetDriver::button(screen->row(masterId, false, "password"), action);
        ASSERT_NE(button, nullptr) << action.toStdString();
        WidgetDriver::click(button);
        PasswordDialog* dialog = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] {
            dialog = qobject_cast<PasswordDialog*>(host.topSheet());
            return dialog != nullptr;
        }));
        typeInto(dialog->field()->lineEdit(), code);
        if (confirm) typeInto(dialog->confirmation()->lineEdit(), code);
        WidgetDriver::click(dialog->actionButton());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return snackText(screen) != QString(); }, 60s));
        for (QLabel* snack : host.findChildren<QLabel*>("snack")) delete snack;
    };
    const MaskedNeedle added = MaskedNeedle::random(32);
    enter(QStringLiteral("Add a password"), added, true);
    const MaskedNeedle removed = MaskedNeedle::random(32);
    enter(QStringLiteral("Remove a password"), removed, false);
    delete screen;
    WidgetDriver::pump();

    open.lock();
    expectGone(added, "the added password");
    expectGone(removed, "the password typed to remove one");
}

// What the profile sheets reach, over the test shell's vault.
class ShellProfiles final : public ProfilesServices {
public:
    explicit ShellProfiles(std::shared_ptr<TestShell> shell) : m_shell(std::move(shell)) {}
    std::shared_ptr<const crypto::VaultSession> session() override { return sessionOf(m_shell); }
    QCoro::Task<std::shared_ptr<ProfilesRepository>> repository() override {
        co_return std::make_shared<VaultProfilesRepository>(
            std::shared_ptr<VaultRepository>(m_shell, &m_shell->repository()));
    }
    void refresh(const ProfileRefresh&) override {}
    QCoro::Task<void> reloadOwnTree() override { co_return; }
    std::string ownHomeRootId() override { return {}; }
    std::vector<Profile> visibleProfilesNow() override { return {}; }

private:
    std::shared_ptr<TestShell> m_shell;
};

// A new profile's password, typed key by key into the real sheet and its confirmation:
// once the profile exists and the vault has locked, it is nowhere in memory.
TEST(SecretsAfterLock, NoNewProfilePasswordIsLeftInMemory) {
    qtApp();
    OpenShell open;
    SheetHost host(new QWidget);
    WidgetDriver::show(host, QSize(480, 900));
    auto manager = std::make_shared<ProfilesManager>(std::make_shared<ShellProfiles>(open.shell));
    const MaskedNeedle password = MaskedNeedle::random(32);
    bool created = false;
    detach(host.content(), [](QWidget* anchor, std::shared_ptr<ProfilesManager> manager, bool& done) -> QCoro::Task<> {
        QCoro::Task<std::optional<bool>> asking = showSheet<bool>(anchor, new CreateProfileSheet(std::move(manager)));
        done = (co_await std::move(asking)).value_or(false);
    }(host.content(), manager, created));
    CreateProfileSheet* sheet = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        sheet = qobject_cast<CreateProfileSheet*>(host.topSheet());
        return sheet != nullptr;
    }));
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Kid"));
    typeInto(sheet->passwordField()->lineEdit(), password);
    typeInto(sheet->confirmationField()->lineEdit(), password);
    WidgetDriver::click(sheet->actionButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return created; }, 60s));
    WidgetDriver::pump();

    open.lock();
    expectGone(password, "the new profile's password");
}

}  // namespace
}  // namespace ostrel::test
