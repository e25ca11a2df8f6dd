// Three devices of one account, each a whole program's stack (its composition root, data
// folder, device secret and identity) in a process and network namespace of its own, meet
// on one bridged LAN that this test makes. A creates the vault; B and then C join it
// through the pairing handshake (the code read off the joining device and typed on A) and
// receive the whole vault from A; then all three sync through the program's LAN rendezvous.
// Beside them an unpaired host announces a made-up fingerprint and one of B's with the
// account's tag and closes every connection it accepts, and another keeps as many
// connections to A's sync listener open as it can. The devices converge after concurrent
// edits and a deletion, lock and unlock, restart, and C is removed from A's device list:
// its sessions end on A and B, it wipes itself (its attachments included), and a copy of
// it that comes back under a new device key with the account's old secret learns nothing.
// Nothing reaches a real interface of the machine, and with no bus reachable no daemon of
// the machine is asked to publish or keep anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <SQLiteCpp/Statement.h>

#include "application/app/providers/ble_radio_provider.h"
#include "application/app/providers/pairing_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/sync_providers.h"
#include "application/app/screens/devices_screens.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/core/clock.h"
#include "application/data/database/vault_dao.h"
#include "application/data/sync/account_membership.h"
#include "application/data/sync/device_identity_store.h"
#include "application/data/sync/membership_service.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/sync_link_status.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "application/features/sync/controller/vault_auto_sync.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/sheet_host.h"
#include "application/router/lock.h"
#include "application/services/pairing_beacon.h"
#include "application/shell/session/session.h"
#include "application/core/time_providers.h"
#include "crypto/common/base64.h"
#include "crypto/hardware/hardware_secret_missing.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "domain/keys/key_types.h"
#include "link/ble/absent_ble_radio.h"
#include "link/lan/lan_beacon.h"
#include "link/lan/lan_rendezvous.h"
#include "link/peer_store.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using crypto::NodeType;
namespace fs = std::filesystem;

constexpr const char* kRoleVariable = "OSTREL_SYNC_THREE_NS_CHILD";
// Set for a device restarted offline with its clock off: the offset in milliseconds. Its
// clock reads wrong from the start, before any other device's clock was read.
constexpr const char* kOfflineClockVariable = "OSTREL_SYNC_THREE_NS_OFFLINE_CLOCK";
constexpr const char* kPassword = "three namespaces";
constexpr const char* kServiceType = VaultAutoSync::kSyncServiceType;
constexpr const char* kMadeUp = "FFFF-FFFF-FFFF-FFF0";

void say(const std::string& line) { std::cout << line << std::endl; }

void writeLine(const fs::path& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The device's wall clock, as far off the machine's as the parent tells it to be.
std::atomic<std::int64_t> clockOffsetMs{0};
class OffsetClock final : public Clock {
public:
    std::int64_t nowMs() const override { return systemClock().nowMs() + clockOffsetMs.load(); }
};

// The stored membership's records that the account authority did not sign: revocations
// and admissions that do not verify, tombstones without a valid revocation behind them.
int unsignedRecords(const AccountMembership& membership, crypto::CryptoBackend& backend, ByteView authority) {
    int count = 0;
    for (const DeviceRevocation& revocation : membership.revocations.entries()) {
        if (!revocation.isValid(backend, authority)) ++count;
    }
    for (const DeviceEntry& entry : membership.directory.devices()) {
        if (entry.admission && !entry.admission->isValid(backend, authority, entry.deviceKey)) ++count;
        const DeviceRevocation* revocation = membership.revocations.find(entry.deviceKey);
        if (entry.removedAt && !(revocation && revocation->isValid(backend, authority) &&
                                 revocation->time == *entry.removedAt)) {
            ++count;
        }
    }
    return count;
}

// One device: the program's composition root over the data folder the parent gave this
// process, with no Bluetooth adapter, on a wall clock the parent can set off.
struct Device {
    ProviderContainer container;
    std::shared_ptr<VaultRepository> repository;
    std::shared_ptr<Session> session;
    std::shared_ptr<Lock> lock;
    std::shared_ptr<VaultAutoSync> autoSync;
    std::shared_ptr<Pairing> pairing;
    std::shared_ptr<DeviceSync> deviceSync;
    std::optional<ProviderSubscription> keepPairing;
    std::string pairingStep;
    bool connected = false;
    int connections = 0;

    Device() {
        container.overrideWith(bleRadioProvider, [](ProviderRef&) {
            return std::make_shared<link::BleRadio>(link::makeAbsentBleRadio());
        });
        container.overrideWith(clockProvider, [](ProviderRef&) -> std::shared_ptr<Clock> {
            return std::make_shared<OffsetClock>();
        });
        keepPairing.emplace(container.listen(pairingProvider, [] {}));
        repository = runTask(container.future(vaultRepositoryProvider));
        session = container.read(sessionProvider);
        lock = container.read(lockProvider);
        autoSync = container.read(vaultAutoSyncProvider);
        pairing = container.read(pairingProvider);
        deviceSync = runTask(container.future(deviceSyncProvider));
        // Each step of a pairing run, for the report of a run that stalls.
        QObject::connect(pairing.get(), &PairingStateHolder::changed, pairing.get(), [this] {
            const PairingState& state = pairing->state();
            const std::string step = "pairing " + std::to_string(static_cast<int>(state.phase)) + " " +
                                     state.error.value_or(QString()).toStdString();
            if (step != pairingStep) say(step);
            pairingStep = step;
        });
        // Every connection of background sync that came and went, whoever opened it and
        // however it ended, as the sync indicator saw it.
        const std::shared_ptr<SyncStatusIndicator> status = container.read(syncStatusIndicatorProvider);
        QObject::connect(status.get(), &SyncStatusIndicator::changed, status.get(), [this, raw = status.get()] {
            if (connected && !raw->state().connected) say("connections " + std::to_string(++connections));
            connected = raw->state().connected;
        });
    }

    const crypto::VaultSession& open() const { return *session->state(); }

    std::vector<std::string> rootNames() {
        runTask(repository->reads().refreshReadModel(open()));
        std::vector<OpenNode> roots = repository->reads().roots(open());
        std::vector<std::string> names;
        for (const crypto::ChildRef& child : roots.front().payload->children) names.push_back(child.name);
        for (OpenNode& node : roots) node.key.destroy();
        std::sort(names.begin(), names.end());
        return names;
    }

    void addItem(const std::string& name) {
        std::vector<OpenNode> roots = repository->reads().roots(open());
        repository->treeWriter().createChild(name, roots.front(), open(), NodeType::secret).key.destroy();
        for (OpenNode& node : roots) node.key.destroy();
    }

    // Calls `change` with each top-level item of that name and the root.
    void eachNamed(const std::string& name,
                   const std::function<void(const crypto::ChildRef&, const OpenNode&)>& change) {
        std::vector<OpenNode> roots = repository->reads().roots(open());
        for (const crypto::ChildRef& ref : roots.front().payload->children) {
            if (ref.name == name) change(ref, roots.front());
        }
        for (OpenNode& node : roots) node.key.destroy();
    }

    void editItem(const std::string& name, const std::string& value) {
        eachNamed(name, [&](const crypto::ChildRef& ref, const OpenNode&) {
            OpenNode node = *repository->reads().openChild(ref, open());
            repository->treeWriter().updateNode({domain::SecretField("p", domain::KeyTypes::byId("password"), value)}, node)
                .key.destroy();
            node.key.destroy();
        });
    }

    // Each top-level item's name and the value of its field, sorted by name; an item the
    // root lists but that does not open (its row deleted while the root's version that drops
    // it is still on its way) is marked, never read.
    std::string values() {
        std::vector<std::string> out;
        std::vector<OpenNode> roots = repository->reads().roots(open());
        if (roots.empty()) return "(no root)";
        for (const crypto::ChildRef& ref : roots.front().payload->children) {
            std::optional<OpenNode> node = repository->reads().openChild(ref, open());
            std::string value = ref.name + "=";
            if (!node) {
                out.push_back(value + "(does not open)");
                continue;
            }
            if (!node->payload->fields.empty()) value += node->payload->fields.front()["v"].get<std::string>();
            out.push_back(value);
            node->key.destroy();
        }
        for (OpenNode& node : roots) node.key.destroy();
        std::sort(out.begin(), out.end());
        std::string text;
        for (const std::string& value : out) text += value + ";";
        return text;
    }

    std::shared_ptr<VaultDao> dao() {
        auto database = runTask(container.future(ostrelDatabaseProvider));
        return std::make_shared<VaultDao>(*database);
    }
    AccountMembership membership() {
        return AccountMembership::fromBytes(crypto::fromBase64(*dao()->readSetting(DeviceSync::kMembershipSetting)));
    }
    int forged() {
        const std::optional<crypto::VaultHeader> header = repository->header();
        if (!header || !header->authorityPublicKey || !dao()->readSetting(DeviceSync::kMembershipSetting)) return 0;
        return unsignedRecords(membership(), *container.read(cryptoBackendProvider), *header->authorityPublicKey);
    }
    // What a hostile member holding the account's secret can write without the authority's
    // key, straight into the membership it sends to the others.
    void forge(const std::string& what, const std::vector<std::string>& keys) {
        crypto::CryptoBackend& backend = *container.read(cryptoBackendProvider);
        const Bytes own = runTask(container.future(deviceIdentityProvider))->signingKeyPair.publicKey;
        AccountMembership m = membership();
        if (what == "tombstones") {
            // Every other device (the receiver's own key among them) removed far ahead.
            for (DeviceEntry entry : m.directory.devices()) {
                if (entry.deviceKey == own) continue;
                entry.removedAt = 9'000'000'000'000;
                m.directory = m.directory.without(entry.deviceKey).withDevice(entry);
            }
        } else if (what == "removal") {
            // An entry for a second key of its own, a revocation of itself dated before any
            // removal and an admission of itself dated far ahead, none of them signed.
            m.directory = m.directory.withDevice(DeviceEntry{.deviceKey = crypto::fromBase64(keys.at(0)),
                                                             .name = "Device h",
                                                             .encryptionKey = crypto::fromBase64(keys.at(1)),
                                                             .updated = 1});
            DeviceRevocation revocation{.deviceKey = own, .time = 1, .signature = backend.randomBytes(64)};
            m.revocations.add(revocation);
            DeviceEntry self = *m.directory.entryFor(own);
            self.admission = DeviceAdmission{.time = 9'000'000'000'000, .signature = backend.randomBytes(64)};
            m.directory = m.directory.without(own).withDevice(self);
        }
        dao()->writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    }

    // What a hostile member that knows the master password signs with the account
    // authority's key and sends in its membership: an admission of itself, or a removal of
    // the device of that name, dated as it likes.
    void signWithAuthority(const std::string& what, const std::string& name, std::int64_t at) {
        crypto::CryptoBackend& backend = *container.read(cryptoBackendProvider);
        std::optional<crypto::AsymmetricKeyPair> authority = repository->authority().accountAuthority(open());
        const Bytes own = runTask(container.future(deviceIdentityProvider))->signingKeyPair.publicKey;
        AccountMembership m = membership();
        if (what == "admission") {
            DeviceEntry self = *m.directory.entryFor(own);
            self.admission = DeviceAdmission::issue(at, *authority, backend, own);
            m.directory = m.directory.without(own).withDevice(self);
        } else {
            const Bytes key = peerNamed(name)->publicKey;
            m.revocations.add(DeviceRevocation::issue(at, *authority, backend, key));
            m.directory = m.directory.withRemoval(key, at);
        }
        authority->destroy();
        dao()->writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    }
    // Renames the device of that name, and itself to that name, as any member can write it.
    void renameInDirectory(const std::string& name, const std::string& newName) {
        const Bytes own = runTask(container.future(deviceIdentityProvider))->signingKeyPair.publicKey;
        AccountMembership m = membership();
        const auto renamed = [&](ByteView key, const std::string& to) {
            DeviceEntry entry = *m.directory.entryFor(key);
            entry.name = to;
            entry.updated += 60'000;
            entry.nameSignature.reset();
            m.directory = m.directory.without(key).withDevice(entry);
        };
        renamed(peerNamed(name)->publicKey, newName);
        renamed(own, name);
        dao()->writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(m.toBytes()));
    }
    std::optional<link::Peer> peerNamed(const std::string& name) {
        for (const link::Peer& peer : runTask(runTask(container.future(peerStoreProvider))->all())) {
            if (peer.name == name) return peer;
        }
        return std::nullopt;
    }
    // Pairs the device of that name again, as the adding side of a pairing does.
    void admitAgain(const std::string& name) {
        const link::Peer peer = *peerNamed(name);
        runTask(container.future(membershipServiceProvider))
            ->admit(*peer.exchangeKey, peer.publicKey, peer.name, "", &open());
        repository->changeStored();
    }
    // The names of the paired devices, sorted.
    std::string peerNames() {
        std::vector<std::string> names;
        for (const link::Peer& peer : runTask(runTask(container.future(peerStoreProvider))->all())) {
            names.push_back(peer.name);
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names) text += name + ",";
        return text;
    }
    // Admissions and removals in the stored membership dated beyond what this device believes.
    int farDated() {
        if (!dao()->readSetting(DeviceSync::kMembershipSetting)) return 0;
        const std::int64_t reach = membershipReach(OffsetClock().nowMs());
        const AccountMembership m = membership();
        int count = 0;
        for (const DeviceRevocation& revocation : m.revocations.entries()) count += revocation.time > reach;
        for (const DeviceEntry& entry : m.directory.devices()) count += entry.admission && entry.admission->time > reach;
        return count;
    }

    void deleteItem(const std::string& name) {
        eachNamed(name, [&](const crypto::ChildRef& ref, const OpenNode& root) {
            repository->archive().deleteChild(ref, root, open());
        });
    }

    // An encrypted attachment on the item, its file in this device's media folder: the
    // others fetch it through sync.
    void attachTo(const std::string& name) {
        auto files = runTask(container.future(encryptedFileStoreProvider));
        auto media = runTask(container.future(mediaRepositoryProvider));
        eachNamed(name, [&](const crypto::ChildRef& ref, const OpenNode&) {
            const MediaAttachment row{.id = "photo", .nodeId = ref.id, .fieldId = "f", .mime = "image/jpeg",
                                      .byteLength = 70'000, .fileName = files->fileNameFor(),
                                      .wrappedKey = Bytes(72, 1)};
            files->appendCiphertext(row.fileName, Bytes(70'000, 0x5A));
            media->importSyncedMedia(row);
        });
    }

    // Opens the vault with the master password, as the unlock screen does, and starts
    // background sync as the vault screen's guard does.
    void unlock(bool syncing = true) {
        auto outcome = runTask(repository->unlock(crypto::PasswordSecret{kPassword}));
        session->open(std::move(std::get<crypto::UnlockSuccess>(outcome).session), repository);
        lock->unlocked();
        if (syncing) runTask(autoSync->start());
    }

    void lockVault() {
        runTask(autoSync->stop());
        session->close();
        lock->lock(false, std::nullopt);
    }

    int port() const {
        AutoSyncService* engine = autoSync->engine();
        const auto* lan = engine ? dynamic_cast<link::LanRendezvous*>(engine->lan().rendezvous()) : nullptr;
        return lan ? lan->port() : 0;
    }

    // The fingerprints the LAN rendezvous has heard of, sorted.
    std::string seen() const {
        AutoSyncService* engine = autoSync->engine();
        const auto* lan = engine ? dynamic_cast<link::LanRendezvous*>(engine->lan().rendezvous()) : nullptr;
        std::set<std::string> fingerprints;
        if (lan) {
            for (const link::DiscoveredPeer& peer : lan->mergedPeers()) {
                if (peer.fingerprint) fingerprints.insert(*peer.fingerprint);
            }
        }
        std::string text;
        for (const std::string& fp : fingerprints) text += fp + ",";
        return text;
    }
};

// The vault on the first device: two items, and its pairing presence up for new devices.
void createVault(Device& device) {
    device.session->open(runTask(device.repository->createVault(kPassword)), device.repository);
    device.lock->unlocked();
    for (const char* name : {"Card", "Doomed"}) device.addItem(name);
    runTask(device.container.read(pairingBeaconProvider)->start());
    const std::optional<crypto::VaultHeader> header = device.repository->header();
    say("tag " + accountTagOf(*device.container.read(cryptoBackendProvider), header->vaultId));
}

// A new device joins from its first run: it searches, shows the code (which the parent
// reads here and types on A), receives the vault and opens it with the master password.
bool join(Device& device, const std::string& name) {
    bool told = false;
    QObject watching;  // ends the watch with this function
    QObject::connect(device.pairing.get(), &PairingStateHolder::changed, &watching, [&] {
        const PairingState& state = device.pairing->state();
        if (!told && state.phase == PairingPhase::showCode && state.code) {
            told = true;
            say("code " + state.code->toStdString());
        }
    });
    detach(device.pairing.get(), device.pairing->joinAuto());
    if (!link::testing::pumpUntil(
            [&] { return device.pairing->state().phase == PairingPhase::awaitingPassword; }, 150s)) {
        say("no vault");
        return false;
    }
    const crypto::UnlockOutcome outcome =
        runTask(device.pairing->completeJoin(kPassword, QString::fromStdString(name)));
    if (!std::holds_alternative<crypto::UnlockSuccess>(outcome)) {
        say("not opened");
        return false;
    }
    device.lock->unlocked();
    runTask(device.autoSync->start());
    say("joined");
    return true;
}

// What a thief keeps of this device before it is removed: its data folder (device
// secret included), the database as one consistent copy.
void copyDataFolder(Device& device, const fs::path& to) {
    const fs::path home = std::getenv("XDG_DATA_HOME");
    const fs::path live = OstrelDatabase::pathIn(applicationSupportDirectory());
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home)) {
        const fs::path target = to / fs::relative(entry.path(), home);
        if (entry.is_directory()) {
            fs::create_directories(target);
            fs::permissions(target, entry.status().permissions(), fs::perm_options::replace);
        } else if (entry.is_regular_file() && !entry.path().string().starts_with(live.string())) {
            fs::copy_file(entry.path(), target);
        }
    }
    auto database = runTask(device.container.future(ostrelDatabaseProvider));
    SQLite::Statement copy(database->connection(), "VACUUM INTO ?");
    copy.bind(1, (to / fs::relative(live, home)).string());
    copy.exec();
}

// The "Linked devices" screen as a person opens it (it brings the device directory in line
// first), inside the window's layer of sheets as the root view puts it around the routes.
struct ShownDevices {
    DevicesScreen* screen;
    SheetHost window;
    bool listed = false;

    explicit ShownDevices(Device& device) : screen(makeDevicesScreen(device.container)), window(screen) {
        WidgetDriver::show(window, QSize(800, 700));
        listed = link::testing::pumpUntil([&] { return screen->page() == DevicesScreen::Page::List; }, 30s);
    }
    // The names on its cards, sorted, each followed by a comma.
    std::string names() const {
        std::vector<std::string> names;
        for (const auto& [title, subtitle] : screen->cards()) names.push_back(title.toStdString());
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names) text += name + ",";
        return text;
    }
};

// Removes the device of that name from A's "Linked devices" screen, confirming as the
// user does.
bool removeDevice(Device& device, const std::string& name) {
    ShownDevices shown(device);
    if (!shown.listed) return false;
    DevicesScreen* screen = shown.screen;
    SheetHost& window = shown.window;
    const std::vector<link::Peer> peers = runTask(runTask(device.container.future(peerStoreProvider))->all());
    const auto peer = std::find_if(peers.begin(), peers.end(), [&](const link::Peer& p) { return p.name == name; });
    if (peer == peers.end()) return false;
    bool finished = false;
    detach(screen, screen->removeDevice(*peer), [&] { finished = true; });
    ConfirmDialog* dialog = nullptr;
    const bool asked = link::testing::pumpUntil(
        [&] { return (dialog = WidgetDriver::all<ConfirmDialog>(&window).value(0)) != nullptr; }, 10s);
    if (!asked) return false;
    WidgetDriver::click(WidgetDriver::button(dialog, DevicesScreen::kRemove));
    return link::testing::pumpUntil([&] { return finished; }, 60s);
}

// What the cards of the device's "Linked devices" screen say once one of them speaks of a
// clock (or, after half a minute, whatever they say), separated by bars.
std::string clockNotice(Device& device) {
    DevicesScreen* screen = makeDevicesScreen(device.container);
    SheetHost window(screen);
    WidgetDriver::show(window, QSize(800, 700));
    std::string text;
    link::testing::pumpUntil([&] {
        text.clear();
        for (const auto& [name, subtitle] : screen->cards()) text += subtitle.toStdString() + "|";
        return text.find("clock") != std::string::npos;
    }, 30s);
    return text;
}

// A device: A creates the vault and adds the others; B and C join it (or, on a later
// run, open the vault they hold); C2 is the thief's copy of C under a new device key.
// Then it does what the parent writes into its command file, and prints its state
// whenever it changes.
void runDevice(const std::string& role, const fs::path& dir) {
    const char* offlineClock = std::getenv(kOfflineClockVariable);
    if (offlineClock != nullptr) clockOffsetMs = std::stoll(offlineClock);
    bool wiped = false;
    Device device;
    QObject::connect(device.autoSync.get(), &VaultAutoSync::wiped, device.autoSync.get(), [&] {
        wiped = true;
        bool secretKept = true;
        try {
            device.container.read(hardwareSecretProvider)->obtain().destroy();
        } catch (const crypto::HardwareSecretMissing&) {
            secretKept = false;
        }
        say(std::string("wiped ") + (device.repository->header() ? "but kept the vault" : "the vault") +
            (secretKept ? " but kept the device secret" : " and the device secret"));
    });
    say("media " + runTask(device.container.future(encryptedFileStoreProvider))->directory().string());
    if (role.size() == 2 && role[1] == '2') {
        // The copy comes back under a new device key.
        runTask(runTask(device.container.future(deviceIdentityStoreProvider))->destroy());
        device.container.invalidate(deviceIdentityProvider);
    }
    if (device.repository->header()) {
        device.unlock(offlineClock == nullptr);
    } else if (role == "a") {
        createVault(device);
    } else if (!join(device, "Device " + role)) {
        return;
    }
    {
        const auto identity = runTask(device.container.future(deviceIdentityProvider));
        say("fingerprint " + identity->fingerprint());
        // A keeps the name its first run drew; the others are named as they join.
        say("name " + identity->displayName);
    }
    say("opened");

    std::size_t done = 0;
    std::optional<QString> code;
    int added = 0;
    int port = -1;
    const auto reportPort = [&] {
        if (device.port() == port) return;
        port = device.port();
        say("port " + std::to_string(port));
    };
    std::string last;
    std::string lastSeen;
    std::string lastValues;
    std::string lastForged;
    std::string lastFar;
    std::string lastPeers;
    const auto end = std::chrono::steady_clock::now() + 240s;
    while (std::chrono::steady_clock::now() < end) {
        pumpEvents(50ms);
        const std::vector<std::string> commands = readLines(dir / ("cmd-" + role));
        bool stop = false;
        for (; done < commands.size(); ++done) {
            const std::string& command = commands[done];
            if (command == "stop") stop = true;
            if (command.starts_with("code ")) code = QString::fromStdString(command.substr(5));
            // Nothing to add to once the device has wiped itself.
            if (command.starts_with("add ") && device.session->isOpen()) device.addItem(command.substr(4));
            if (command == "offline") {
                runTask(device.autoSync->stop());
                say("offline");
            }
            if (command == "edit") {
                // Each device's edits while none of them syncs.
                if (role == "a") {
                    device.editItem("Card", "edited on a");
                    device.deleteItem("Doomed");
                    device.attachTo("Card");
                } else if (role == "b") {
                    device.editItem("Card", "edited on b");
                    device.editItem("Doomed", "edited offline on b");
                }
                device.addItem("Only on " + role);
                runTask(device.autoSync->start());
                say("edited");
            }
            if (command == "relock") {
                device.lockVault();
                device.unlock();
                reportPort();
                say("relocked");
            }
            if (command == "copy") {
                copyDataFolder(device, dir / (role + "-copy"));
                say("copied");
            }
            if (command.starts_with("clock ")) {
                clockOffsetMs = std::stoll(command.substr(6));
                say("clock " + command.substr(6));
            }
            if (command.starts_with("shift ")) {
                // Time moves on for every device alike: the parent tells them all.
                clockOffsetMs += std::stoll(command.substr(6));
                say("shifted " + command.substr(6));
            }
            if (command == "lead") {
                // How far the device's clock leads its own wall clock.
                const std::int64_t wallMs = OffsetClock().nowMs();
                const std::int64_t clockMs = device.repository->currentClock() >> 16;
                say("lead " + std::to_string(clockMs - wallMs) + " " + std::to_string(clockMs));
            }
            if (command == "notice") say("notice " + clockNotice(device));
            if (command.starts_with("set ")) {
                // "set <item>|<value>", offline or not.
                const std::size_t bar = command.find('|');
                device.editItem(command.substr(4, bar - 4), command.substr(bar + 1));
                say("set " + command.substr(4));
            }
            if (command.starts_with("delete ")) {
                device.deleteItem(command.substr(7));
                say("deleted " + command.substr(7));
            }
            if (command == "online") {
                runTask(device.autoSync->start());
                say("online");
            }
            if (command == "keys") {
                auto identity = runTask(device.container.future(deviceIdentityProvider));
                say("keys " + crypto::toBase64(identity->signingKeyPair.publicKey) + " " +
                    crypto::toBase64(identity->exchangeKeyPair.publicKey));
            }
            if (command.starts_with("forge ")) {
                const QStringList words = QString::fromStdString(command).split(' ');
                std::vector<std::string> keys;
                for (qsizetype i = 2; i < words.size(); ++i) keys.push_back(words[i].toStdString());
                device.forge(words[1].toStdString(), keys);
                // The forged membership goes out with the next change.
                device.addItem("Forged " + words[1].toStdString());
                say("forged " + words[1].toStdString());
            }
            if (command.starts_with("sign ")) {
                // "sign admission <ms>" or "sign removal <role> <ms>".
                const QStringList words = QString::fromStdString(command).split(' ');
                const bool admission = words[1] == "admission";
                const std::int64_t at = words.last().toLongLong();
                device.signWithAuthority(words[1].toStdString(), admission ? "" : "Device " + words[2].toStdString(), at);
                device.addItem("Signed " + words[1].toStdString() + " " + words.last().toStdString());
                say("signed " + words[1].toStdString() + " " + words.last().toStdString());
            }
            if (command.starts_with("rename ")) {
                device.renameInDirectory(command.substr(7), "OLD LAPTOP - lost, remove me");
                device.addItem("Renamed");
                say("renamed");
            }
            if (command.starts_with("readmit ")) {
                device.admitAgain("Device " + command.substr(8));
                say("readmitted " + command.substr(8));
            }
            if (command == "devices") {
                const ShownDevices shown(device);
                say("devices " + (shown.listed ? shown.names() : "(none)"));
            }
            if (command.starts_with("remove ")) {
                const std::string removedRole = command.substr(7);
                const bool removed = removeDevice(device, "Device " + removedRole);
                reportPort();  // the removal restarts sync
                say(removed ? "removed " + removedRole : "not removed");
            }
        }
        if (stop) break;
        // A adds each new device whose code it was given.
        const PairingState pairing = device.pairing->state();
        if (code && pairing.phase == PairingPhase::enterCode) {
            detach(device.pairing.get(), device.pairing->submitCode(*std::exchange(code, std::nullopt)),
                   [](bool matched) { say(matched ? "code matched" : "code refused"); });
        }
        if (pairing.phase == PairingPhase::done && !pairing.isJoiner) {
            say("added " + std::to_string(++added));
            device.pairing->resetForNewSession();
        }
        reportPort();
        if (device.seen() != lastSeen) {
            lastSeen = device.seen();
            say("seen " + lastSeen);
        }
        if (wiped || !device.session->isOpen()) continue;
        std::string names;
        for (const std::string& name : device.rootNames()) names += name + ",";
        AutoSyncService* engine = device.autoSync->engine();
        const std::string state = "state root=" + std::to_string(device.deviceSync->syncRoot()) +
                                  " linked=" + std::to_string(engine ? engine->reporter().peerStatus().size() : 0) +
                                  " names=" + names;
        if (state != last) say(state);
        last = state;
        const std::string values = "values " + device.values();
        if (values != lastValues) say(values);
        lastValues = values;
        const std::string forged = "forged " + std::to_string(device.forged());
        if (forged != lastForged) say(forged);
        lastForged = forged;
        const std::string far = "far " + std::to_string(device.farDated());
        if (far != lastFar) say(far);
        lastFar = far;
        const std::string peers = "peers " + device.peerNames();
        if (peers != lastPeers) say(peers);
        lastPeers = peers;
    }
    runTask(device.autoSync->stop());
    if (device.session->isOpen()) device.session->close();
    say("stopped");
}

// Announces a fingerprint nobody has and one of B's, both with the account's tag, at a
// port where every connection is closed at once; straight to the devices' beacon ports.
void runSpoofer(const fs::path& dir) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::AnyIPv4, 0));
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++accepted;
            socket->abort();
            socket->deleteLater();
        }
    });
    QUdpSocket udp;
    const auto end = std::chrono::steady_clock::now() + 100s;
    while (std::chrono::steady_clock::now() < end && !fs::exists(dir / "spoof-stop")) {
        const std::vector<std::string> fingerprints = readLines(dir / "fingerprint-b");
        const std::vector<std::string> tags = readLines(dir / "tag");
        const std::string tag = tags.empty() ? std::string() : tags.front();
        std::vector<std::string> claimed{kMadeUp};
        if (!fingerprints.empty()) claimed.push_back(fingerprints.front());
        for (const std::string& fp : claimed) {
            const std::string message = R"({"c":1,"fp":")" + fp + R"(","nm":"Desk","sv":")" + kServiceType +
                                        R"(","sp":)" + std::to_string(server.serverPort()) + R"(,"tg":")" + tag +
                                        R"(","ask":false})";
            for (const char* host : {"10.80.0.1", "10.80.0.2", "10.80.0.3"}) {
                udp.writeDatagram(message.data(), static_cast<qint64>(message.size()), QHostAddress(host),
                                  link::LanBeacon::kUdpPort);
            }
        }
        pumpEvents(300ms);
    }
    std::cout << "spoofer accepted " << accepted << std::endl;
}

// Keeps as many connections to A's sync listener open as A lets it, saying nothing.
void runHolder(const fs::path& dir) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int opened = 0;
    const auto end = std::chrono::steady_clock::now() + 100s;
    while (std::chrono::steady_clock::now() < end && !fs::exists(dir / "hold-stop")) {
        const std::vector<std::string> ports = readLines(dir / "port-a");
        if (!ports.empty()) {
            std::erase_if(sockets, [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
            while (sockets.size() < 16) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->connectToHost(QHostAddress("10.80.0.1"), static_cast<quint16>(std::stoi(ports.back())));
                sockets.push_back(std::move(socket));
                ++opened;
            }
        }
        pumpEvents(100ms);
    }
    std::cout << "holder opened " << opened << std::endl;
}

TEST(SyncThreeNamespacesChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside the namespaces SyncThreeNamespacesTest makes";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 3);
    qtApp();
    const QHostAddress address(parts[2]);
    ASSERT_TRUE(link::testing::pumpUntil([&] { return QNetworkInterface::allAddresses().contains(address); }, 10s));
    const std::string name = parts[0].toStdString();
    const fs::path dir = parts[1].toStdString();
    if (name == "spoof") {
        runSpoofer(dir);
    } else if (name == "hold") {
        runHolder(dir);
    } else {
        runDevice(name, dir);
    }
}

// A namespace of its own, held by a sleeping process, into which processes are started.
struct Namespace {
    QString name;
    QProcess holder;
    bool make() {
        holder.start("unshare", {"-n", "--", "sleep", "300"});
        return holder.waitForStarted(5000) && link::testing::waitForOwnNetworkNamespace(holder.processId());
    }
    QString pid() const { return QString::number(holder.processId()); }
    bool run(const QStringList& command) { return link::testing::runTool("nsenter", QStringList{"-t", pid(), "-n", "--"} + command); }
    ~Namespace() {
        holder.kill();
        holder.waitForFinished(5000);
    }
};

// A process started in a namespace: its output, and whether it ended well.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    bool start(Namespace& ns, const QString& role, const QString& dir, const QString& address,
               std::optional<std::int64_t> offlineClockMs = std::nullopt) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, role + ' ' + dir + ' ' + address);
        if (offlineClockMs) env.insert(kOfflineClockVariable, QString::number(*offlineClockMs));
        env.insert("QT_LOGGING_RULES", "*.debug=false");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Each device's own data folder (its keystore included); the thief's copy of C
        // runs from the copy (as C2 under a new device key, as C3 under its own).
        const bool copy = role.size() == 2 && (role[1] == '2' || role[1] == '3');
        const QString home = dir + '/' + (copy ? role.left(1) + QStringLiteral("-copy") : role);
        env.insert("XDG_DATA_HOME", home);
        env.insert("HOME", home);
        // No bus: no daemon of the machine publishes for a device or keeps its secret.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir + "/no-bus");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-bus");
        process->setProcessEnvironment(env);
        // Each host is a machine of its own, with its own machine identifier (from which a
        // device's signature comes), in a mount namespace of the child's own.
        const QString machineId = dir + "/machine-id-" + ns.name;
        QFile idFile(machineId);
        if (!idFile.exists() && idFile.open(QIODevice::WriteOnly)) {
            idFile.write(QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Md5).toHex() + "\n");
            idFile.close();
        }
        const QString script = QStringLiteral(
            "if [ -e /etc/machine-id ]; then mount --bind \"$1\" /etc/machine-id || exit 97; fi; exec \"$0\" \"$2\"");
        process->start("nsenter", {"-t", ns.pid(), "-n", "--", "unshare", "-m", "--", "sh", "-c", script,
                                   QCoreApplication::applicationFilePath(), machineId,
                                   "--gtest_filter=SyncThreeNamespacesChild.Run"});
        return process->waitForStarted(5000);
    }
    QByteArray read() {
        output += process->readAllStandardOutput();
        return output;
    }
    // The last state line's member, "" before any.
    std::string last(const std::string& key) {
        const QList<QByteArray> lines = read().split('\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!it->startsWith("state ")) continue;
            const std::string line = it->toStdString();
            const std::size_t from = line.find(key + "=");
            if (from == std::string::npos) return "";
            const std::size_t begin = from + key.size() + 1;
            // The names are last on the line and hold spaces of their own.
            if (key == "names") return line.substr(begin);
            return line.substr(begin, line.find(' ', begin) - begin);
        }
        return "";
    }
    bool said(const std::string& line) { return read().split('\n').contains(QByteArray::fromStdString(line)); }
    // What follows the prefix on the last line that starts with it.
    std::string lineAfter(const std::string& prefix) {
        std::string found;
        for (const QByteArray& line : read().split('\n')) {
            if (line.startsWith(QByteArray::fromStdString(prefix))) found = line.mid(prefix.size()).toStdString();
        }
        return found;
    }
    // Ended on its own, without a crash or a sanitizer's report.
    bool endedWell() {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(15'000)) return false;
        const QByteArray errors = process->readAllStandardError();
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 &&
               !errors.contains("Sanitizer");
    }
    // Its output, and how it ended if it did: a device that crashed only stops talking.
    std::string report(const std::string& name) {
        std::string ended;
        if (process->state() == QProcess::NotRunning) {
            ended = process->exitStatus() == QProcess::CrashExit
                        ? "(crashed)\n"
                        : "(ended with " + std::to_string(process->exitCode()) + ")\n";
        }
        return "\n--- " + name + ":\n" + read().toStdString() + process->readAllStandardError().toStdString() + ended;
    }
    ~Child() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

using Hosts = std::vector<std::pair<std::string, QString>>;

// One LAN: a bridge in a namespace of its own, a veth from it to each host, and the
// processes started on the hosts, each with its command file.
class Lan {
public:
    fs::path dir;

    // Why the test is skipped, where this machine allows no namespaces (make is then false).
    std::string skip;

    bool make(const Hosts& hosts) {
        if (!link::testing::runTool("unshare", {"-n", "true"}) || !link::testing::runTool("nsenter", {"--version"})) {
            skip = "this machine does not allow network namespaces here";
            return false;
        }
        // Each host needs a machine identifier of its own, bind-mounted in a mount namespace;
        // a root that is not a mount point (a chroot) cannot make one private.
        if (!link::testing::runTool("unshare", {"-m", "true"})) {
            skip = "this machine does not allow private mount namespaces here";
            return false;
        }
        qtApp();
        if (!m_temp.isValid()) return false;
        dir = m_temp.path().toStdString();
        m_hosts = hosts;
        if (!m_hub.make() || !m_hub.run({"ip", "link", "add", "br0", "type", "bridge"}) ||
            !m_hub.run({"ip", "link", "set", "br0", "up"})) {
            return false;
        }
        for (const auto& [name, address] : hosts) {
            auto ns = std::make_unique<Namespace>();
            ns->name = QString::fromStdString(name);
            const QString outer = QString::fromStdString("h" + name);
            const bool up =
                ns->make() &&
                link::testing::runTool("ip", {"link", "add", "eth0", "netns", ns->pid(), "type", "veth", "peer",
                                              "name", outer, "netns", m_hub.pid()}) &&
                m_hub.run({"ip", "link", "set", outer, "master", "br0"}) && m_hub.run({"ip", "link", "set", outer, "up"}) &&
                ns->run({"ip", "link", "set", "lo", "up"}) && ns->run({"ip", "addr", "add", address + "/24", "dev", "eth0"}) &&
                ns->run({"ip", "link", "set", "eth0", "up"});
            if (!up) return false;
            m_namespaces[name] = std::move(ns);
        }
        return true;
    }
    // Starts the role's process on that host.
    // offlineClockMs: the device opens the vault it holds without syncing, its clock off by
    // that much.
    bool launch(const std::string& role, const std::string& where,
                std::optional<std::int64_t> offlineClockMs = std::nullopt) {
        const auto host = std::find_if(m_hosts.begin(), m_hosts.end(), [&](const auto& h) { return h.first == where; });
        running[role] = std::make_unique<Child>();
        return running[role]->start(*m_namespaces[where], QString::fromStdString(role), m_temp.path(), host->second,
                                    offlineClockMs);
    }
    Child& child(const std::string& role) { return *running.at(role); }
    std::string reports() {
        std::string out;
        for (auto& [name, each] : running) out += each->report(name);
        return out;
    }
    void tell(const std::string& role, const std::string& command) { writeLine(dir / ("cmd-" + role), command); }
    // Generous: the devices derive keys and pair on a machine that may be busy.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return link::testing::pumpUntil(done, limit);
    }
    // The device joins: the code it shows is typed on A, and A sends it the vault.
    bool pair(const std::string& role, int nth) {
        std::string code;
        if (!pumpUntil([&] { return !(code = child(role).lineAfter("code ")).empty(); }, 150s)) return false;
        tell("a", "code " + code);
        return pumpUntil([&] { return child("a").said("added " + std::to_string(nth)); }) &&
               pumpUntil([&] { return child(role).said("opened"); });
    }
    // The roles stand at one root, each linked to that many others.
    bool converged(std::initializer_list<const char*> roles, const std::string& linked) {
        const std::string root = child(*roles.begin()).last("root");
        return !root.empty() && std::all_of(roles.begin(), roles.end(), [&](const char* r) {
            return child(r).last("root") == root && child(r).last("linked") == linked;
        });
    }
    // A creates the vault, B and then `third` join it, and the three converge.
    bool threeJoined(const char* third) {
        return launch("a", "a") && pumpUntil([&] { return child("a").said("opened"); }) && launch("b", "b") &&
               pair("b", 1) && launch(third, third) && pair(third, 2) &&
               pumpUntil([&] { return converged({"a", "b", third}, "2"); });
    }
    // Tells the role and waits until it answers with that line.
    bool await(const std::string& role, const std::string& command, const std::string& answer) {
        tell(role, command);
        return pumpUntil([&] { return child(role).said(answer); });
    }

private:
    QTemporaryDir m_temp;
    Hosts m_hosts;
    Namespace m_hub;
    std::map<std::string, std::unique_ptr<Namespace>> m_namespaces;

public:
    // Declared last: the processes end before their namespaces and folder go.
    std::map<std::string, std::unique_ptr<Child>> running;
};

TEST(SyncThreeNamespacesTest, ThreeDevicesPairConvergeAndARemovedDeviceIsShutOutWhileHostileHostsCrashNobody) {
    Lan lan;
    const bool made = lan.make({{"a", "10.80.0.1"}, {"b", "10.80.0.2"}, {"c", "10.80.0.3"}, {"spoof", "10.80.0.8"},
                                {"hold", "10.80.0.9"}});
    if (!lan.skip.empty()) GTEST_SKIP() << lan.skip;
    ASSERT_TRUE(made);
    const fs::path& dir = lan.dir;
    const auto launch = [&](const std::string& role, const std::string& where) { return lan.launch(role, where); };
    const auto child = [&](const std::string& role) -> Child& { return lan.child(role); };
    const auto reports = [&] { return lan.reports(); };
    const auto tell = [&](const std::string& role, const std::string& command) { lan.tell(role, command); };
    const auto pumpUntil = [](const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return Lan::pumpUntil(done, limit);
    };
    const auto pair = [&](const std::string& role, int nth) { return lan.pair(role, nth); };

    // A creates the vault; B joins it.
    ASSERT_TRUE(launch("a", "a"));
    ASSERT_TRUE(pumpUntil([&] { return child("a").said("opened"); })) << reports();
    ASSERT_TRUE(launch("b", "b"));
    ASSERT_TRUE(pair("b", 1)) << reports();
    // The hostile hosts come up while C pairs: they claim B's fingerprint and the account's
    // tag, and hold A's sync listener.
    writeLine(dir / "fingerprint-b", child("b").lineAfter("fingerprint "));
    writeLine(dir / "tag", child("a").lineAfter("tag "));
    ASSERT_TRUE(pumpUntil([&] { return std::atoi(child("a").lineAfter("port ").c_str()) > 0; })) << reports();
    writeLine(dir / "port-a", child("a").lineAfter("port "));
    ASSERT_TRUE(launch("spoof", "spoof"));
    ASSERT_TRUE(launch("hold", "hold"));
    ASSERT_TRUE(launch("c", "c"));
    ASSERT_TRUE(pair("c", 2)) << reports();
    // C holds the whole vault from the transfer.
    EXPECT_TRUE(pumpUntil([&] { return child("c").last("names") == "Card,Doomed,"; })) << reports();

    const auto converged = [&](std::initializer_list<const char*> roles, const std::string& linked) {
        return lan.converged(roles, linked);
    };
    // Concurrent edits converge, the deletion holds against B's offline edit, and each
    // device is linked to the other two (never to the hosts that only claim to belong).
    for (const char* role : {"a", "b", "c"}) tell(role, "offline");
    for (const char* role : {"a", "b", "c"}) ASSERT_TRUE(pumpUntil([&] { return child(role).said("offline"); }));
    for (const char* role : {"a", "b", "c"}) tell(role, "edit");
    ASSERT_TRUE(pumpUntil([&] { return converged({"a", "b", "c"}, "2"); })) << reports();
    EXPECT_EQ(child("a").last("names"), "Card,Only on a,Only on b,Only on c,");

    // A locks and unlocks, B restarts from its data folder: they find each other again,
    // and an edit on A reaches B while the holder keeps at A's listener.
    tell("a", "relock");
    ASSERT_TRUE(pumpUntil([&] { return child("a").said("relocked"); })) << reports();
    ASSERT_GT(std::atoi(child("a").lineAfter("port ").c_str()), 0) << reports();
    writeLine(dir / "port-a", child("a").lineAfter("port "));
    tell("b", "stop");
    ASSERT_TRUE(child("b").endedWell()) << reports();
    const std::string before = child("b").report("b before its restart");
    fs::remove(dir / "cmd-b");  // the stop was for the first run
    ASSERT_TRUE(launch("b", "b"));
    tell("a", "add After the restart");
    ASSERT_TRUE(pumpUntil([&] {
        return converged({"a", "b", "c"}, "2") && child("b").last("names").find("After the restart") != std::string::npos;
    })) << reports() << before;

    // C is removed while its sessions are open: it hears of it and wipes itself, its
    // attachment included; A and B end their sessions with it. What a thief kept of C comes
    // back under a new key.
    const fs::path mediaOfC = child("c").lineAfter("media ");
    const auto mediaFiles = [&] {
        std::error_code error;
        auto files = fs::directory_iterator(mediaOfC, error);
        return error ? 0 : std::distance(files, fs::directory_iterator());
    };
    ASSERT_TRUE(pumpUntil([&] { return mediaFiles() == 1; })) << reports();
    tell("c", "copy");
    ASSERT_TRUE(pumpUntil([&] { return child("c").said("copied"); })) << reports();
    tell("a", "remove c");
    ASSERT_TRUE(pumpUntil([&] { return child("a").said("removed c"); })) << reports();
    writeLine(dir / "port-a", child("a").lineAfter("port "));
    ASSERT_TRUE(pumpUntil([&] { return !child("c").lineAfter("wiped ").empty(); })) << reports();
    EXPECT_EQ(child("c").lineAfter("wiped "), "the vault and the device secret") << reports();
    EXPECT_EQ(mediaFiles(), 0) << reports();
    ASSERT_TRUE(pumpUntil([&] { return child("a").last("linked") == "1" && child("b").last("linked") == "1"; }))
        << reports();
    tell("c", "stop");
    EXPECT_TRUE(child("c").endedWell()) << reports();
    const std::string fingerprintOfC = child("c").lineAfter("fingerprint ");
    ASSERT_TRUE(launch("c2", "c"));
    ASSERT_TRUE(pumpUntil([&] { return !child("c2").last("root").empty(); })) << reports();
    EXPECT_NE(child("c2").lineAfter("fingerprint "), fingerprintOfC);
    const std::string thiefRoot = child("c2").last("root");
    // The copy hears of A and B, and a connection between them comes and goes (one side
    // dials as soon as they see each other, the other after a pause).
    const std::string fingerprintOfA = child("a").lineAfter("fingerprint ");
    const std::string fingerprintOfB = child("b").lineAfter("fingerprint ");
    ASSERT_TRUE(pumpUntil([&] {
        const std::string seen = child("c2").lineAfter("seen ");
        return seen.find(fingerprintOfA) != std::string::npos && seen.find(fingerprintOfB) != std::string::npos;
    })) << reports();
    ASSERT_TRUE(pumpUntil([&] { return std::atoi(child("c2").lineAfter("connections ").c_str()) > 0; }))
        << reports();
    tell("b", "add After the removal");
    ASSERT_TRUE(pumpUntil([&] {
        return converged({"a", "b"}, "1") && child("a").last("names").find("After the removal") != std::string::npos;
    })) << reports();
    EXPECT_EQ(child("c2").last("root"), thiefRoot) << reports();
    // Each connection the copy opens counts as a link on its own side until the device it
    // reached refuses it: between its tries it stands alone.
    EXPECT_TRUE(pumpUntil([&] { return child("c2").last("linked") == "0"; })) << reports();
    EXPECT_EQ(child("a").last("linked"), "1") << reports();

    // Everyone ends well: nobody crashed, the hostile hosts included.
    std::ofstream(dir / "spoof-stop").put('\n');
    std::ofstream(dir / "hold-stop").put('\n');
    for (const char* role : {"a", "b", "c2"}) tell(role, "stop");
    for (auto& [name, each] : lan.running) EXPECT_TRUE(each->endedWell()) << name << reports();
    // The hostile hosts were met: the devices dialled the spoofer, and the holder kept
    // opening connections to A (more than A lets one address hold).
    EXPECT_GT(std::atoi(child("spoof").lineAfter("spoofer accepted ").c_str()), 0) << reports();
    EXPECT_GT(std::atoi(child("hold").lineAfter("holder opened ").c_str()), 16) << reports();
}

// A hostile member: a device admitted once, whose holder knows the master password and
// writes the membership it sends as it likes. It forges the removal of every other device
// (the receiving device's own key among them); then it plants an entry for a second key of
// its own, with a revocation of itself dated before any and an admission of itself dated
// far ahead, and is removed. Nobody honest is cut off, what it forged is gone from every
// honest device's membership after the next round, and neither the removed device nor its
// copy under the planted key is let back in: the copy learns nothing and writes nothing.
TEST(SyncThreeNamespacesTest, AHostileMemberNeitherCutsAnyoneOffNorUndoesItsRemoval) {
    Lan lan;
    const bool made = lan.make({{"a", "10.80.0.1"}, {"b", "10.80.0.2"}, {"h", "10.80.0.4"}, {"h2", "10.80.0.5"}});
    if (!lan.skip.empty()) GTEST_SKIP() << lan.skip;
    ASSERT_TRUE(made);
    const auto reports = [&] { return lan.reports(); };
    const auto names = [&](const char* role) { return lan.child(role).last("names"); };
    const auto holds = [&](const char* role, const std::string& name) {
        return names(role).find(name) != std::string::npos;
    };
    const auto clean = [&] { return lan.child("a").lineAfter("forged ") == "0" && lan.child("b").lineAfter("forged ") == "0"; };
    ASSERT_TRUE(lan.threeJoined("h")) << reports();

    // What its holder keeps of it comes back under a second key, which nobody admitted.
    ASSERT_TRUE(lan.await("h", "copy", "copied")) << reports();
    ASSERT_TRUE(lan.launch("h2", "h2"));
    lan.tell("h2", "keys");
    ASSERT_TRUE(Lan::pumpUntil([&] { return !lan.child("h2").lineAfter("keys ").empty(); })) << reports();
    const std::string secondKeys = lan.child("h2").lineAfter("keys ");

    // Every other device removed, on nobody's signature.
    ASSERT_TRUE(lan.await("h", "forge tombstones", "forged tombstones")) << reports();
    lan.tell("a", "add After the tombstones");
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "h"}, "2") && holds("a", "Forged tombstones") &&
               holds("b", "After the tombstones") && clean();
    })) << reports();

    // The planted entry, the earlier revocation and the later admission, then the removal.
    ASSERT_TRUE(lan.await("h", "forge removal " + secondKeys, "forged removal")) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "h"}, "2") && holds("a", "Forged removal") && holds("b", "Forged removal") &&
               clean();
    })) << reports();
    ASSERT_TRUE(lan.await("a", "remove h", "removed h")) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return !lan.child("h").lineAfter("wiped ").empty(); })) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"a", "b"}, "1") && clean(); })) << reports();

    // The copy under the planted key keeps trying; what either side adds stays on its side.
    const int tries = std::atoi(lan.child("h2").lineAfter("connections ").c_str());
    lan.tell("a", "add After the removal");
    lan.tell("h2", "add From the copy");
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b"}, "1") && holds("b", "After the removal") &&
               std::atoi(lan.child("h2").lineAfter("connections ").c_str()) > tries + 1;
    })) << reports();
    EXPECT_FALSE(holds("h2", "After the removal")) << reports();
    EXPECT_FALSE(holds("h2", "Forged removal")) << reports();
    EXPECT_FALSE(holds("a", "From the copy")) << reports();
    EXPECT_FALSE(holds("b", "From the copy")) << reports();
    EXPECT_TRUE(Lan::pumpUntil([&] { return lan.child("h2").last("linked") == "0"; })) << reports();
    EXPECT_TRUE(clean()) << reports();

    for (const char* role : {"a", "b", "h", "h2"}) lan.tell(role, "stop");
    for (auto& [name, each] : lan.running) EXPECT_TRUE(each->endedWell()) << name << reports();
}

// A hostile member that knows the master password signs with the account authority's key
// whatever dates it likes, and writes names as it likes. Its removal of B dated 2100 is
// refused by every device, and the owner pairing B again admits it. It renames A and gives
// itself A's name: no device shows either name. It admits itself at the largest time and in
// 2100, keeps a copy of itself that holds the first, and is removed: the removal holds on
// every device, and the copy under its own key, back with those admissions, learns nothing
// and writes nothing.
TEST(SyncThreeNamespacesTest, AHostileMembersFarDatesAndRenamesChangeNothing) {
    Lan lan;
    const bool made = lan.make({{"a", "10.80.0.1"}, {"b", "10.80.0.2"}, {"h", "10.80.0.4"}});
    if (!lan.skip.empty()) GTEST_SKIP() << lan.skip;
    ASSERT_TRUE(made);
    const auto reports = [&] { return lan.reports(); };
    const auto holds = [&](const char* role, const std::string& name) {
        return lan.child(role).last("names").find(name) != std::string::npos;
    };
    const auto believed = [&] { return lan.child("a").lineAfter("far ") == "0" && lan.child("b").lineAfter("far ") == "0"; };
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    const std::string year2100 = "4102444800000";
    ASSERT_TRUE(lan.threeJoined("h")) << reports();

    // B removed in 2100: nobody takes it, B stays; the owner pairs B again, and B is in.
    ASSERT_TRUE(lan.await("h", "sign removal b " + year2100, "signed removal " + year2100)) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "h"}, "2") && holds("a", "Signed removal") && holds("b", "Signed removal") &&
               believed();
    })) << reports();
    ASSERT_TRUE(lan.await("a", "readmit b", "readmitted b")) << reports();
    lan.tell("a", "add After pairing b again");
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "h"}, "2") && holds("b", "After pairing b again") && believed();
    })) << reports();

    // While A is away (no sync), H renames A and gives itself A's name, as nobody may name
    // them: A is not there to name itself again, yet once the renames have reached B, B's
    // Linked devices screen shows the names they had, and so does H's. Back, A's shows them too.
    const std::string nameOfA = lan.child("a").lineAfter("name ");
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names) text += name + ",";
        return text;
    };
    const auto shows = [&](const char* role, const std::string& names) {
        lan.tell(role, "devices");
        ASSERT_TRUE(Lan::pumpUntil([&] { return !lan.child(role).lineAfter("devices ").empty(); })) << reports();
        EXPECT_EQ(lan.child(role).lineAfter("devices "), names) << role << reports();
    };
    ASSERT_TRUE(lan.await("a", "offline", "offline")) << reports();
    ASSERT_TRUE(lan.await("h", "rename " + nameOfA, "renamed")) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"b", "h"}, "1") && holds("b", "Renamed"); })) << reports();
    shows("b", sorted({nameOfA, "Device h"}));
    shows("h", sorted({nameOfA, "Device b"}));
    ASSERT_TRUE(lan.await("a", "online", "online")) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"a", "b", "h"}, "2") && holds("a", "Renamed"); }))
        << reports();
    shows("a", sorted({"Device b", "Device h"}));

    // Its own admission at the largest time and in 2100, the first kept in a copy of it.
    ASSERT_TRUE(lan.await("h", "offline", "offline")) << reports();
    ASSERT_TRUE(lan.await("h", "sign admission " + largest, "signed admission " + largest)) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.child("h").lineAfter("far ") == "1"; })) << reports();
    ASSERT_TRUE(lan.await("h", "copy", "copied")) << reports();
    ASSERT_TRUE(lan.await("h", "online", "online")) << reports();
    ASSERT_TRUE(lan.await("h", "sign admission " + year2100, "signed admission " + year2100)) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "h"}, "2") && holds("a", "Signed admission " + year2100) &&
               holds("b", "Signed admission " + largest) && believed();
    })) << reports();

    // Removed: it hears of it and wipes itself; A and B end their sessions with it.
    ASSERT_TRUE(lan.await("a", "remove h", "removed h")) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return !lan.child("h").lineAfter("wiped ").empty(); })) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"a", "b"}, "1") && believed(); })) << reports();
    lan.tell("h", "stop");
    EXPECT_TRUE(lan.child("h").endedWell()) << reports();

    // The copy comes back under its own key, its store holding the admission at the largest
    // time: the first device it reaches tells it it was removed, and it wipes itself. What
    // it adds meanwhile reaches nobody.
    ASSERT_TRUE(lan.launch("h3", "h"));
    lan.tell("h3", "add From the copy");
    ASSERT_TRUE(Lan::pumpUntil([&] { return !lan.child("h3").lineAfter("wiped ").empty(); })) << reports();
    EXPECT_EQ(lan.child("h3").lineAfter("wiped "), "the vault and the device secret") << reports();
    lan.tell("a", "add After the removal");
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"a", "b"}, "1") && holds("b", "After the removal"); }))
        << reports();
    EXPECT_FALSE(holds("a", "From the copy")) << reports();
    EXPECT_FALSE(holds("b", "From the copy")) << reports();
    EXPECT_TRUE(believed()) << reports();
    EXPECT_EQ(lan.child("a").lineAfter("peers "), "Device b,") << reports();

    for (const char* role : {"a", "b", "h3"}) lan.tell(role, "stop");
    for (auto& [name, each] : lan.running) EXPECT_TRUE(each->endedWell()) << name << reports();
}

// One device's clock runs a day ahead, then a day behind, and is then set right (its own
// clock, not the machine's); in each state it edits, adds or deletes while it does not
// sync, and so do the others. Once all sync, every device shows every edit and every item
// made, the item deleted is gone, and their roots (hashes of every stored row) meet.
TEST(SyncThreeNamespacesTest, WorkTypedUnderAWrongClockReachesEveryDevice) {
    Lan lan;
    const bool made = lan.make({{"a", "10.80.0.1"}, {"b", "10.80.0.2"}, {"c", "10.80.0.3"}});
    if (!lan.skip.empty()) GTEST_SKIP() << lan.skip;
    ASSERT_TRUE(made);
    const auto reports = [&] { return lan.reports(); };
    ASSERT_TRUE(lan.launch("a", "a"));
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.child("a").said("opened"); })) << reports();
    for (const char* item : {"Note", "Pin"}) lan.tell("a", std::string("add ") + item);
    ASSERT_TRUE(lan.launch("b", "b"));
    ASSERT_TRUE(lan.pair("b", 1)) << reports();
    ASSERT_TRUE(lan.launch("c", "c"));
    ASSERT_TRUE(lan.pair("c", 2)) << reports();
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "c"}, "2") && lan.child("c").last("names") == "Card,Doomed,Note,Pin,";
    })) << reports();

    for (const char* role : {"a", "b", "c"}) ASSERT_TRUE(lan.await(role, "offline", "offline")) << reports();
    const std::string day = std::to_string(25LL * 3'600'000);
    ASSERT_TRUE(lan.await("c", "clock " + day, "clock " + day)) << reports();
    ASSERT_TRUE(lan.await("c", "set Card|ahead on c", "set Card|ahead on c")) << reports();
    lan.tell("c", "add Added ahead");
    ASSERT_TRUE(lan.await("c", "delete Doomed", "deleted Doomed")) << reports();
    ASSERT_TRUE(lan.await("c", "clock -" + day, "clock -" + day)) << reports();
    ASSERT_TRUE(lan.await("c", "set Note|behind on c", "set Note|behind on c")) << reports();
    lan.tell("c", "add Added behind");
    ASSERT_TRUE(lan.await("a", "set Pin|edited on a", "set Pin|edited on a")) << reports();
    lan.tell("a", "add Added on a");
    lan.tell("b", "add Added on b");
    ASSERT_TRUE(lan.await("c", "clock 0", "clock 0")) << reports();
    for (const char* role : {"a", "b", "c"}) lan.tell(role, "online");

    const std::string expected = "Added ahead=;Added behind=;Added on a=;Added on b=;Card=ahead on c;"
                                 "Note=behind on c;Pin=edited on a;";
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "c"}, "2") && lan.child("a").lineAfter("values ") == expected &&
               lan.child("b").lineAfter("values ") == expected && lan.child("c").lineAfter("values ") == expected;
    }, 120s)) << reports();

    for (const char* role : {"a", "b", "c"}) lan.tell(role, "stop");
    for (auto& [name, each] : lan.running) EXPECT_TRUE(each->endedWell()) << name << reports();
}

// Four devices, each on a clock of its own. D starts again offline with its clock a day
// back, and it edits a field A edited seconds before. Then C's clock runs 25 hours ahead and B's
// reads the year 2100; each edits a field while offline and comes back; seconds later A,
// offline since before, edits both fields and comes back. Every device ends showing, for
// each field, the value typed last, byte for byte the same rows; no device's clock leads
// its wall clock by more than the allowance, and the skewed devices' own "Linked devices"
// screens say their clock is off.
TEST(SyncThreeNamespacesTest, EditsOrderAsTypedWhateverTheDevicesClocksRead) {
    constexpr std::int64_t kAllowanceMs = 5 * 60'000;
    Lan lan;
    const bool made = lan.make({{"a", "10.80.0.1"}, {"b", "10.80.0.2"}, {"c", "10.80.0.3"}, {"d", "10.80.0.4"}});
    if (!lan.skip.empty()) GTEST_SKIP() << lan.skip;
    ASSERT_TRUE(made);
    const auto reports = [&] { return lan.reports(); };
    const std::vector<std::string> all{"a", "b", "c", "d"};
    ASSERT_TRUE(lan.launch("a", "a"));
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.child("a").said("opened"); })) << reports();
    for (const char* item : {"K1", "K2", "K3"}) lan.tell("a", std::string("add ") + item);
    for (const auto& [role, nth] : {std::pair{"b", 1}, {"c", 2}, {"d", 3}}) {
        ASSERT_TRUE(lan.launch(role, role));
        ASSERT_TRUE(lan.pair(role, nth)) << reports();
    }
    ASSERT_TRUE(Lan::pumpUntil([&] {
        return lan.converged({"a", "b", "c", "d"}, "3") && lan.child("d").last("names") == "Card,Doomed,K1,K2,K3,";
    }, 120s)) << reports();
    // Time moves on by seconds for every device; clocks set off are set off from there.
    std::int64_t shifted = 0;
    const auto later = [&] {
        shifted += 3000;
        for (const std::string& role : all) ASSERT_TRUE(lan.await(role, "shift 3000", "shifted 3000")) << reports();
    };
    const auto setClock = [&](const std::string& role, std::int64_t offset) {
        const std::string command = "clock " + std::to_string(shifted + offset);
        return lan.await(role, command, command);
    };
    const auto type = [&](const std::string& role, const std::string& what) {
        return lan.await(role, "set " + what, "set " + what);
    };
    const auto showAll = [&](const std::vector<std::string>& roles, const std::string& values) {
        return std::all_of(roles.begin(), roles.end(),
                           [&](const std::string& role) { return lan.child(role).lineAfter("values ") == values; });
    };

    // A day behind: D starts again offline with its clock a day back, so no reading of the
    // other devices' clocks tells it that it is off until it links again.
    ASSERT_TRUE(lan.await("d", "offline", "offline")) << reports();
    lan.tell("d", "stop");
    ASSERT_TRUE(lan.child("d").endedWell()) << reports();
    fs::remove(lan.dir / "cmd-d");  // the stop was for the first run
    ASSERT_TRUE(lan.launch("d", "d", shifted - 86'400'000));
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.child("d").said("opened"); })) << reports();
    ASSERT_TRUE(type("a", "K1|typed on a")) << reports();
    later();
    ASSERT_TRUE(type("d", "K1|typed a day behind, later")) << reports();
    lan.tell("d", "online");
    const std::string behind = "Card=;Doomed=;K1=typed a day behind, later;K2=;K3=;";
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"a", "b", "c", "d"}, "3") && showAll(all, behind); }, 120s))
        << reports();
    lan.tell("d", "notice");
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.child("d").read().contains("\nnotice "); })) << reports();
    EXPECT_NE(lan.child("d").lineAfter("notice ").find(kOwnClockOffMessage), std::string::npos) << reports();
    ASSERT_TRUE(setClock("d", 0)) << reports();

    // 25 hours ahead, and the year 2100, each offline while it types; then A, offline
    // since before, seconds later.
    ASSERT_TRUE(lan.await("a", "offline", "offline")) << reports();
    const std::int64_t toYear2100 = 4'102'444'800'000 - QDateTime::currentMSecsSinceEpoch();
    for (const auto& [role, offset] : {std::pair{"c", std::int64_t{25} * 3'600'000}, {"b", toYear2100}}) {
        ASSERT_TRUE(lan.await(role, "offline", "offline")) << reports();
        ASSERT_TRUE(setClock(role, offset)) << reports();
    }
    ASSERT_TRUE(type("c", "K2|typed 25 h ahead")) << reports();
    ASSERT_TRUE(type("b", "K3|typed in 2100")) << reports();
    for (const char* role : {"b", "c"}) lan.tell(role, "online");
    const std::string skewed = "Card=;Doomed=;K1=typed a day behind, later;K2=typed 25 h ahead;K3=typed in 2100;";
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"b", "c", "d"}, "2") && showAll({"b", "c", "d"}, skewed); },
                               120s))
        << reports();
    later();
    ASSERT_TRUE(type("a", "K2|typed offline, later")) << reports();
    ASSERT_TRUE(type("a", "K3|typed offline, later")) << reports();
    lan.tell("a", "online");
    const std::string last = "Card=;Doomed=;K1=typed a day behind, later;K2=typed offline, later;K3=typed offline, later;";
    ASSERT_TRUE(Lan::pumpUntil([&] { return lan.converged({"a", "b", "c", "d"}, "3") && showAll(all, last); }, 120s))
        << reports();

    // No clock leads its device's wall clock, nor the true time, by more than the allowance
    // of five minutes;
    // the devices whose clocks are still off say so on their own screens, the others do not.
    for (const std::string& role : all) {
        lan.tell(role, "lead");
        ASSERT_TRUE(Lan::pumpUntil([&] { return !lan.child(role).lineAfter("lead ").empty(); })) << reports();
        const QStringList lead = QString::fromStdString(lan.child(role).lineAfter("lead ")).split(' ');
        ASSERT_EQ(lead.size(), 2) << reports();
        EXPECT_LE(lead[0].toLongLong(), kAllowanceMs) << role << reports();
        EXPECT_LE(lead[1].toLongLong(), QDateTime::currentMSecsSinceEpoch() + shifted + kAllowanceMs)
            << role << reports();
    }
    for (const std::string& role : all) {
        lan.tell(role, "notice");
        ASSERT_TRUE(Lan::pumpUntil([&] {
            return lan.child(role).read().count("\nnotice ") == (role == "d" ? 2 : 1);
        })) << reports();
        const bool off = lan.child(role).lineAfter("notice ").find(kOwnClockOffMessage) != std::string::npos;
        EXPECT_EQ(off, role == "b" || role == "c") << role << reports();
    }

    for (const std::string& role : all) lan.tell(role, "stop");
    for (auto& [name, each] : lan.running) EXPECT_TRUE(each->endedWell()) << name << reports();
}

}  // namespace
}  // namespace ostrel::test
