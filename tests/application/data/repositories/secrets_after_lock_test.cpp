// What a locked vault leaves in this process's memory: nothing of a field value or of the
// master keyring's text may be found anywhere readable, freed blocks of the worker
// threads included, once a session that loaded the view has been locked.
#include <dlfcn.h>
#include <malloc.h>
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
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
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
#include "application/core/clock.h"
#include "application/shared/secret_texts.h"
#include "application/shared/secret_ui.h"
#include "application/data/repositories/keyring_codec.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/membership_service.h"
#include "application/features/access/view/access_screen.h"
#include "application/features/access/view/password_dialog.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/app/screens/sharing_screens.h"
#include "application/features/sharing/view/nearby_send_texts.h"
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
#include "application/features/profiles/view/profile_sheets.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/features/settings/view/preference_row.h"
#include "application/features/settings/view/settings_screen.h"
#include "application/features/settings/view/unlocking_section.h"
#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/shell/settings/settings.h"
#include "tests/application/app/app_fixture.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/application/features/secret/secret_screen_fixture.h"
#include "tests/application/features/support/test_shell.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

// glibc's own free, under the name it exports beside free.
extern "C" void __libc_free(void* block);

namespace ostrel::test {
namespace {
// While set, freed memory is held back from reuse (see below).
std::atomic<bool> g_keepFreedMemory{false};

// Blocks freed while g_keepFreedMemory is set, given back in the order they came once it
// is cleared or the room is full: a copy of a secret freed unzeroed then stays whole until
// the scan, instead of being overwritten by whatever the heap hands the block to next.
class Quarantine {
public:
    void hold(void* block) {
        std::lock_guard lock(m_mutex);
        const std::size_t size = malloc_usable_size(block);
        while (m_count == kBlocks || (m_count > 0 && m_bytes + size > kBytes)) releaseOldest();
        m_blocks[(m_first + m_count) % kBlocks] = block;
        ++m_count;
        m_bytes += size;
    }
    void releaseAll() {
        std::lock_guard lock(m_mutex);
        while (m_count > 0) releaseOldest();
    }

private:
    static constexpr std::size_t kBlocks = std::size_t{1} << 20;
    static constexpr std::size_t kBytes = std::size_t{512} << 20;
    void releaseOldest() {
        void* block = m_blocks[m_first];
        m_first = (m_first + 1) % kBlocks;
        --m_count;
        m_bytes -= malloc_usable_size(block);
        __libc_free(block);
    }

    std::mutex m_mutex;
    std::array<void*, kBlocks> m_blocks{};
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
};
Quarantine g_quarantine;

}  // namespace
}  // namespace ostrel::test

// A block freed while the screen cases run waits in the quarantine; the heap would hand a
// freed block to the next request of its size at once, so whether a copy left unzeroed is
// still found by the scan would depend on the allocations in between (the fault this
// guards against showed in 3 dumps of 21).
extern "C" void free(void* block) {
    if (block == nullptr) return;
    if (!ostrel::test::g_keepFreedMemory.load(std::memory_order_relaxed)) {
        __libc_free(block);
        return;
    }
    ostrel::test::g_quarantine.hold(block);
}

// The program hands freed pages back to the system as the vault locks (malloc_trim),
// which zeroes a freed copy only when nothing else shares its page: the screen cases keep
// them, for the same reason.
extern "C" int malloc_trim(size_t pad) {
    using Trim = int (*)(size_t);
    static const auto real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    if (ostrel::test::g_keepFreedMemory.load() || real == nullptr) return 0;
    return real(pad);
}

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

// How many times each case runs on the screens: what the heap hands out between a leak and
// the scan decides whether a freed copy is still whole, so a leak shows in some runs only.
// OSTREL_MEMORY_SCAN_ROUNDS asks for more.
int rounds() {
    const QByteArray asked = qgetenv("OSTREL_MEMORY_SCAN_ROUNDS");
    const int count = asked.isEmpty() ? 3 : asked.toInt();
    return count > 0 ? count : 3;
}

// Creates a vault with a profile (whose identity goes into the master keyring) and an item
// with a field, unlocks it, loads the view, locks it and looks for the field's value and
// the keyring's text.
TEST(SecretsAfterLock, NoFieldValueOrKeyringTextIsLeftInMemory) {
    {
        TempDir dir;
        std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
        crypto::DefaultCryptoBackend backend;
        crypto::test::FakeHardwareSecret hardwareSecret;
        crypto::VaultCrypto vaultCrypto(backend, hardwareSecret, wallClockOf(systemClock()));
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

// Neither form of the needle (as typed into a Qt field, as the key derivation takes it)
// is anywhere in memory.
void expectGone(const MaskedNeedle& needle, const char* what) {
    const Scan typed = scanFor(needle.utf16());
    EXPECT_EQ(typed.found, 0) << what << " (as typed)" << typed.where;
    const Scan derived = scanFor(needle);
    EXPECT_EQ(derived.found, 0) << what << " (UTF-8)" << derived.where;
}

// The whole program's window, run by hand: its test body is the round below. Freed memory
// is held back from reuse while it lives.
struct Program : AppFixture {
    Program() {
        SetUp();
        g_keepFreedMemory.store(true);
    }
    ~Program() override {
        TearDown();
        g_keepFreedMemory.store(false);
        g_quarantine.releaseAll();
    }
    void TestBody() override {}
};

// Runs a case's round rounds() times, each with its own needles, or until one fails.
void inRounds(const std::function<void()>& round) {
    qtApp();
    for (int i = 0; i < rounds() && !::testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE(i);
        round();
    }
}

// Opens the vault on the program's own window: a round of a case below starts here.
// `prepare` runs on the vault made before the window starts.
void openProgram(Program& program, const std::function<void()>& prepare = {}) {
    program.createVault();
    if (prepare) prepare();
    program.startApp(QSize(820, 1100));
    ASSERT_TRUE(program.settlesOn(RoutePaths::kUnlock));
    program.unlock();
    ASSERT_TRUE(program.settlesOn(RoutePaths::kVault));
}

// Locks with the vault screen's lock button (pages may be pushed over it) and waits for
// the unlock screen. The moment the lock is told (after the program's own answers to it),
// none of the needles may be left in the form a widget or the clipboard holds: every text
// that showed or took one is overwritten then, not only when its page goes, and a copy
// freed moments before is still whole in the heap.
void lockProgram(Program& program, VaultScreen& screen, std::vector<const MaskedNeedle*> needles) {
    std::shared_ptr<Lock> lock = program.container.read(lockProvider);
    std::vector<std::optional<Scan>> atLock(needles.size());
    const QMetaObject::Connection watching = QObject::connect(lock.get(), &Lock::changed, [&] {
        if (std::holds_alternative<VaultUnlocked>(lock->state()) || atLock.front()) return;
        for (std::size_t i = 0; i < needles.size(); ++i) atLock[i] = scanFor(needles[i]->utf16());
    });
    screen.lockButton()->click();
    QObject::disconnect(watching);
    for (const std::optional<Scan>& scan : atLock) {
        ASSERT_TRUE(scan.has_value());
        EXPECT_EQ(scan->found, 0) << "as the vault locked" << scan->where;
    }
    ASSERT_TRUE(program.settlesOn(RoutePaths::kUnlock));
    WidgetDriver::pump();
}

// The vault screen's top page once it is a T, or null.
template <class T>
T* topPage(VaultScreen& screen) {
    T* page = nullptr;
    WidgetDriver::waitUntil([&] { return (page = qobject_cast<T*>(screen.navigator()->top())) != nullptr; });
    return page;
}

// The row of the main tree whose name is `name`, or an invalid index.
QModelIndex rowNamed(VaultTreeList& list, const QString& name) {
    QAbstractItemModel* model = list.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (model->data(index, Qt::AccessibleTextRole).toString() == name) return index;
    }
    return {};
}

// Whether `shown` is the needle, read a character at a time from the label's own text.
bool shows(const QLabel& label, const MaskedNeedle& needle) {
    const QString& shown = label.text();
    if (shown.size() != static_cast<qsizetype>(needle.size())) return false;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (shown.at(static_cast<qsizetype>(i)) != QChar(needle.at(i))) return false;
    }
    return true;
}

// Adds an item "Bank" whose password field holds `value` at the top of the locked vault;
// gives the top folder's id and the item's.
std::pair<std::string, std::string> addSecret(Program& program, const MaskedNeedle& value) {
    auto repository = runTask(program.container.future(vaultRepositoryProvider));
    auto outcome = runTask(repository->unlock(crypto::PasswordSecret("correct horse battery staple")));
    crypto::VaultSession session = std::move(std::get<crypto::UnlockSuccess>(outcome).session);
    const std::vector<OpenNode> roots = repository->reads().roots(session);
    TreeWriter::CreateOptions options;
    options.by = domain::HistoryStamp{"Desk", domain::HistoryStamp::kMasterLabel, "", true};
    options.fields.emplace_back("f1", domain::KeyTypes::byId("password"), value.plain());
    std::pair<std::string, std::string> ids{
        roots.front().id,
        repository->treeWriter().createChild("Bank", roots.front(), session, crypto::NodeType::secret, options).id};
    repository->reads().closeSession(session);
    session.destroy();
    return ids;
}

// Another program pastes the clip, by each name a paste asks for: on X11 the clipboard
// answers a request for UTF8_STRING, STRING or TEXT with the clip's "text/plain" data and
// one for the charset name with that name's, and drops its answer once sent.
void pasteElsewhere() {
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(clip, nullptr);
    for (const char* name : {"text/plain", "text/plain;charset=utf-8"}) {
        const QByteArray answer = clip->data(QString::fromLatin1(name));
        EXPECT_FALSE(answer.isEmpty()) << name;
    }
}

// One round on the program's own window: an item whose password field holds the needle is
// opened in the vault screen, the value is shown with "Show", selected and copied with
// Ctrl+C and again with "Copy", pasted by another program, and the vault is locked with
// the lock button.
void revealCopyAndLock(const MaskedNeedle& value) {
    Program program;
    std::string rootId;
    std::string secretId;
    ASSERT_NO_FATAL_FAILURE(openProgram(program, [&] {
        std::tie(rootId, secretId) = addSecret(program, value);
        runTask(program.container.read(settingsProvider)->setMaskedByDefault(true));
    }));

    VaultScreen* screen = program.vaultScreen();
    ASSERT_NE(screen, nullptr);
    VaultTreeList& list = *screen->treeList();
    QModelIndex bank;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (bank = rowNamed(list, QStringLiteral("Bank"))).isValid(); }));
    list.view()->scrollTo(bank);
    QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, {}, list.view()->visualRect(bank).center());
    QWidget* row = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        QWidget* details = list.detailsOf(rootId, secretId);
        row = details ? details->findChild<QWidget*>(QStringLiteral("detail-f1")) : nullptr;
        return row != nullptr && row->isVisible();
    }));
    QAbstractButton* show = WidgetDriver::button(row, QStringLiteral("Show"));
    ASSERT_NE(show, nullptr);
    WidgetDriver::click(show);
    QLabel* shown = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        QWidget* details = list.detailsOf(rootId, secretId);
        row = details ? details->findChild<QWidget*>(QStringLiteral("detail-f1")) : nullptr;
        shown = row ? row->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
        return shown != nullptr && shows(*shown, value);
    }));
    // Painted in the clear, selected with the mouse, copied with the keyboard.
    shown->repaint();
    QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(4, shown->height() / 2));
    EXPECT_TRUE(SecretTexts::selected(shown));
    // The keys go to what took the focus with the click.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    EXPECT_TRUE(copied != nullptr && copied->hasText()) << "Ctrl+C copied nothing";
    QAbstractButton* copy = WidgetDriver::button(row, QStringLiteral("Copy"));
    ASSERT_NE(copy, nullptr);
    WidgetDriver::click(copy);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    EXPECT_TRUE(clip != nullptr && clip->hasText());
    pasteElsewhere();
    WidgetDriver::pump();

    ASSERT_NO_FATAL_FAILURE(lockProgram(program, *screen, {&value}));
    clip = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    EXPECT_TRUE(clip == nullptr || !clip->hasText()) << "the clipboard still holds the value";
    expectGone(value, "the revealed and copied value");
}

// A field value shown, selected and copied on the vault screen is nowhere in memory once
// the vault has locked: neither the label that showed it, nor the clipboard's copy, nor
// what either made of it on the way.
TEST(SecretsAfterLock, NoRevealedOrCopiedValueIsLeftInMemory) {
    inRounds([] { revealCopyAndLock(MaskedNeedle::random(38)); });
}


// A share file holding one secret whose field is `value`, sealed with `password`, written
// without leaving a plain copy of either: the value goes straight into the field.
void writeShareFile(const std::filesystem::path& file, const MaskedNeedle& password, const MaskedNeedle& value) {
    auto backend = std::make_shared<crypto::DefaultCryptoBackend>();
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
    const Bytes sealed =
        runTask(link::ShareFile::seal({}, backend, crypto::PasswordSecret(password.plain()), std::move(payload)));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
}

// The visible line edit of the window whose accessible name is `name`, or null.
QLineEdit* fieldNamed(QWidget& window, const QString& name) {
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == name && edit->isVisible()) return edit;
    }
    return nullptr;
}

// The visible button of the window whose text or accessible name is `name`, or null.
QAbstractButton* visibleButton(QWidget& window, const QString& name) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if ((button->text() == name || button->accessibleName() == name) && button->isVisible()) return button;
    }
    return nullptr;
}

// One round on the program's own window: "Import file" from the vault screen's menu, the
// file chosen in its dialog, its password typed key by key into the sheet, its secret added
// from the review sheet (or the review left open when `add` is false), and the vault
// locked with the lock button.
void importShareFileAndLock(const MaskedNeedle& password, const MaskedNeedle& value, bool add) {
    Program program;
    TempDir out;
    const std::filesystem::path file = out.path() / "shared.ostrel";
    writeShareFile(file, password, value);
    ASSERT_NO_FATAL_FAILURE(openProgram(program));
    VaultScreen* screen = program.vaultScreen();
    ASSERT_NE(screen, nullptr);
    QWidget& window = *program.app;

    QAction* import = nullptr;
    for (QAction* action : screen->moreButton()->menu()->actions()) {
        if (action->text() == VaultScreen::kImportEntry) import = action;
    }
    ASSERT_NE(import, nullptr);
    import->trigger();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        dialog = window.findChild<QFileDialog*>(ShareFileTexts::kOpenDialogName);
        return dialog && dialog->isVisible();
    }));
    dialog->selectFile(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(dialog, "accept");
    QLineEdit* typed = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        return (typed = fieldNamed(window, EnterSharePasswordSheet::kPassword)) != nullptr;
    }));
    typeInto(typed, password);
    QTest::keyClick(typed, Qt::Key_Return);
    QAbstractButton* adding = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] {
            adding = visibleButton(window, QStringLiteral("Add 1 to vault"));
            return adding != nullptr && adding->isEnabled();
        },
        60s));
    if (add) {
        WidgetDriver::click(adding);
        VaultTreeList& list = *screen->treeList();
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowNamed(list, QStringLiteral("Shared")).isValid(); }, 60s));
    }
    WidgetDriver::pump();

    ASSERT_NO_FATAL_FAILURE(lockProgram(program, *screen, {&password, &value}));
    expectGone(password, "the share file's password");
    expectGone(value, "the shared value");
}

// A share file opened and imported on the vault screen, or opened and still under review
// as the vault locks: once it has locked, neither the file's password nor the value it
// carried is in memory, the workers that derived its key and read it included.
TEST(SecretsAfterLock, NoShareFilePasswordOrSharedValueIsLeftInMemory) {
    inRounds([] { importShareFileAndLock(MaskedNeedle::random(32), MaskedNeedle::random(38), true); });
    inRounds([] { importShareFileAndLock(MaskedNeedle::random(32), MaskedNeedle::random(38), false); });
}


// One round on the program's own window: the access screen opened from the preferences, a
// password added on it (typed key by key into its sheet, twice) and one typed to remove
// it, and the vault locked with the lock button.
void addAndRemoveCodeAndLock(const MaskedNeedle& added, const MaskedNeedle& removed) {
    Program program;
    ASSERT_NO_FATAL_FAILURE(openProgram(program));
    VaultScreen& screen = *program.vaultScreen();
    QWidget& window = *program.app;
    const std::string masterId = program.container.read(sessionProvider)->state()->identityId();
    for (QAction* action : screen.moreButton()->menu()->actions()) {
        if (action->text() == VaultScreen::kPreferencesEntry) action->trigger();
    }
    SettingsScreen* settings = topPage<SettingsScreen>(screen);
    ASSERT_NE(settings, nullptr);
    WidgetDriver::click(settings->row(UnlockingSection::kAccess));
    AccessScreen* access = topPage<AccessScreen>(screen);
    ASSERT_NE(access, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return access->row(masterId, false, "password") != nullptr; }));

    const auto enter = [&](const QString& action, const MaskedNeedle& code, const QString& done) {
        for (QLabel* snack : window.findChildren<QLabel*>(QStringLiteral("snack"))) delete snack;
        QAbstractButton* button = WidgetDriver::button(access->row(masterId, false, "password"), action);
        ASSERT_NE(button, nullptr) << action.toStdString();
        WidgetDriver::click(button);
        QLineEdit* field = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (field = fieldNamed(window, QStringLiteral("Password"))); }));
        typeInto(field, code);
        if (QLineEdit* confirmation = fieldNamed(window, PasswordDialog::kConfirm)) typeInto(confirmation, code);
        QAbstractButton* submit = visibleButton(window, done);
        ASSERT_NE(submit, nullptr) << done.toStdString();
        WidgetDriver::click(submit);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return snackText(access) != QString(); }, 60s));
    };
    ASSERT_NO_FATAL_FAILURE(enter(QStringLiteral("Add a password"), added, QStringLiteral("Add")));
    ASSERT_NO_FATAL_FAILURE(enter(QStringLiteral("Remove a password"), removed, QStringLiteral("Remove")));

    ASSERT_NO_FATAL_FAILURE(lockProgram(program, screen, {&added, &removed}));
    expectGone(added, "the added password");
    expectGone(removed, "the password typed to remove one");
}

// Codes typed on the access screen: once the vault has locked, neither a password added
// there nor one typed to remove is in memory, in either form.
TEST(SecretsAfterLock, NoCodeTypedOnTheAccessScreenIsLeftInMemory) {
    inRounds([] { addAndRemoveCodeAndLock(MaskedNeedle::random(32), MaskedNeedle::random(32)); });
}

// One round on the program's own window: "Add profile" from the profile tabs' menu, the
// new profile's password typed key by key into its sheet and its confirmation, and the
// vault locked with the lock button once the profile's tab shows.
void createProfileAndLock(const MaskedNeedle& password) {
    Program program;
    ASSERT_NO_FATAL_FAILURE(openProgram(program));
    VaultScreen& screen = *program.vaultScreen();
    QWidget& window = *program.app;
    ProfileTabsBar* tabs = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (tabs = screen.findChild<ProfileTabsBar*>()) != nullptr; }));
    for (QAction* action : tabs->menu()->actions()) {
        if (action->text() == ProfileTabsBar::kAddProfile) action->trigger();
    }
    QLineEdit* name = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (name = fieldNamed(window, CreateProfileSheet::kName)); }));
    QTest::keyClicks(name, QStringLiteral("Kid"));
    typeInto(fieldNamed(window, CreateProfileSheet::kPassword), password);
    typeInto(fieldNamed(window, CreateProfileSheet::kConfirm), password);
    QAbstractButton* create = visibleButton(window, CreateProfileSheet::kCreate);
    ASSERT_NE(create, nullptr);
    WidgetDriver::click(create);
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] {
            for (QWidget* tab : tabs->tabs()) {
                if (tab->accessibleName() == QStringLiteral("Kid")) return true;
            }
            return false;
        },
        60s));
    WidgetDriver::pump();

    ASSERT_NO_FATAL_FAILURE(lockProgram(program, screen, {&password}));
    expectGone(password, "the new profile's password");
}

// A new profile's password: once the profile exists and the vault has locked, it is
// nowhere in memory.
TEST(SecretsAfterLock, NoNewProfilePasswordIsLeftInMemory) {
    inRounds([] { createProfileAndLock(MaskedNeedle::random(32)); });
}


// One round on the program's own window: the share sheet over an item, "Extract as file",
// a new password typed key by key into the set-password sheet and its confirmation, the
// file saved through the save dialog, and the vault locked with the lock button.
void exportShareFileAndLock(const MaskedNeedle& password, const MaskedNeedle& value) {
    Program program;
    std::string secretId;
    ASSERT_NO_FATAL_FAILURE(openProgram(program, [&] { secretId = addSecret(program, value).second; }));
    VaultScreen& screen = *program.vaultScreen();
    QWidget& window = *program.app;
    TempDir out;
    const std::filesystem::path file = out.path() / "exported.ostrel";

    shareItemsOver(program.container, screen.navigator()->top(), {secretId});
    QAbstractButton* extract = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (extract = visibleButton(window, NearbySendTexts::kExtract)); }));
    WidgetDriver::click(extract);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return (field = fieldNamed(window, SetSharePasswordSheet::kPassword)) != nullptr; }));
    typeInto(field, password);
    typeInto(fieldNamed(window, SetSharePasswordSheet::kConfirm), password);
    QAbstractButton* exporting = visibleButton(window, SetSharePasswordSheet::kExport);
    ASSERT_NE(exporting, nullptr);
    WidgetDriver::click(exporting);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        dialog = window.findChild<QFileDialog*>(ShareFileSaveDialog::kObjectName);
        return dialog && dialog->isVisible();
    }, 60s));
    // The name typed into the dialog's own line edit, as a person does.
    dialog->setDirectory(QString::fromStdString(out.path().string()));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("exported"));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return std::filesystem::exists(file); }, 60s));
    WidgetDriver::pump();

    ASSERT_NO_FATAL_FAILURE(lockProgram(program, screen, {&password, &value}));
    expectGone(password, "the share file's new password");
    expectGone(value, "the exported value");
}

// A share file made on the vault screen: once the vault has locked, neither the password
// set for it nor the value it carries is in memory.
TEST(SecretsAfterLock, NoExportPasswordOrExportedValueIsLeftInMemory) {
    inRounds([] { exportShareFileAndLock(MaskedNeedle::random(32), MaskedNeedle::random(38)); });
}

}  // namespace
}  // namespace ostrel::test
