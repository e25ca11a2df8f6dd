// Two whole programs, each with its window (offscreen), its own data folder and its own
// network namespace, joined by a veth pair this test makes. They are paired the way a
// person does it, through their screens only: the device with the vault sits on its vault
// screen and must ask for the code by itself; the new device was in the account before
// (it was removed and wiped) and joins again. Along the way each side backs out once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTest>

#include "application/app/ostrel_app.h"
#include "application/app/providers/ble_radio_provider.h"
#include "application/app/providers/pairing_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_wipe.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_identity_store.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/features/pairing/controller/pairing_handshake.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/features/pairing/view/pairing_stages.h"
#include "application/features/pairing/view/pairing_start.h"
#include "application/features/pairing/view/pairing_view.h"
#include "application/router/lock.h"
#include "application/router/ostrel_router.h"
#include "application/router/route_paths.h"
#include "application/shell/session/session.h"
#include "application/theme/desktop_appearance.h"
#include "link/ble/absent_ble_radio.h"
#include "tests/application/features/pairing/namespace_child.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using link::testing::pumpUntil;

constexpr const char* kRoleVariable = "OSTREL_PAIRING_WINDOWS_CHILD";
constexpr const char* kControlVariable = "OSTREL_PAIRING_WINDOWS_CONTROL";
constexpr const char* kMasterPassword = "correct horse battery staple";

void say(const std::string& line) { std::cout << line << std::endl; }

std::optional<std::string> control(const std::string& name) { return readControl(kControlVariable, name); }

template <class T>
T* shown(QWidget* root) {
    for (T* widget : root->findChildren<T*>()) {
        if (widget->isVisible()) return widget;
    }
    return nullptr;
}

// The first visible label under `root` whose text matches.
QLabel* labelMatching(QWidget* root, const QRegularExpression& pattern) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible() && pattern.match(label->text()).hasMatch()) return label;
    }
    return nullptr;
}

std::vector<std::string> rootNames(ProviderContainer& container) {
    auto repository = runTask(container.future(vaultRepositoryProvider));
    const std::shared_ptr<crypto::VaultSession> session = container.read(sessionProvider)->state();
    if (!session) return {};
    runTask(repository->reads().refreshReadModel(*session));
    std::vector<OpenNode> roots = repository->reads().roots(*session);
    std::vector<std::string> names;
    for (const crypto::ChildRef& child : roots.front().payload->children) names.push_back(child.name);
    for (OpenNode& node : roots) node.key.destroy();
    return names;
}

// One program: its composition root and its window, with no Bluetooth adapter and the
// platform's own discovery, which inside the namespace reaches only the other program.
struct Program {
    IsolatedAppData data;
    ProviderContainer container;
    std::unique_ptr<OstrelApp> app;

    Program() {
        qtApp();
        DesktopAppearance::instance().overrideReducedMotion(true);
        container.overrideWith(bleRadioProvider,
                               [](ProviderRef&) { return std::make_shared<link::BleRadio>(link::makeAbsentBleRadio()); });
    }
    ~Program() {
        app.reset();
        pumpUntil([] { return false; }, 100ms);
    }
    void show() {
        app = std::make_unique<OstrelApp>(container);
        WidgetDriver::show(*app, QSize(900, 760));
    }
    bool settlesOn(const QString& location) {
        return pumpUntil(
            [&] { return app->router().location() == location && !app->router().isTransitioning(); }, 30s);
    }
};

// The device with the vault, unlocked on its vault screen. It never opens a pairing
// screen: the incoming sheet must come to it.
void runAddingDevice() {
    Program program;
    auto repository = runTask(program.container.future(vaultRepositoryProvider));
    crypto::VaultSession created = runTask(repository->createVault(kMasterPassword));
    {
        std::vector<OpenNode> roots = repository->reads().roots(created);
        repository->treeWriter()
            .createChild("Passport", roots.front(), created, crypto::NodeType::secret)
            .key.destroy();
        for (OpenNode& node : roots) node.key.destroy();
    }
    created.destroy();
    program.show();
    if (!program.settlesOn(RoutePaths::kUnlock)) return say("no unlock screen");
    auto outcome = runTask(repository->unlock(crypto::PasswordSecret{kMasterPassword}));
    program.container.read(sessionProvider)->open(std::move(std::get<crypto::UnlockSuccess>(outcome).session), repository);
    program.container.read(lockProvider)->unlocked();
    if (!program.settlesOn(RoutePaths::kVault)) return say("no vault screen");
    say("ready");

    // The run reaches its end for a moment only: the sheet then makes it ready for the next.
    bool finished = false;
    QObject::connect(program.container.read(pairingProvider).get(), &PairingStateHolder::changed, program.app.get(),
                     [&] { finished = finished || program.container.read(pairingProvider)->state().phase == PairingPhase::done; });
    int sheets = 0;
    QPointer<IncomingPairingSheet> open;
    bool showing = false;
    bool cancelled = false;
    bool typed = false;
    const bool added = pumpUntil(
        [&] {
            if (typed && finished) return true;
            IncomingPairingSheet* sheet = shown<IncomingPairingSheet>(program.app.get());
            if (showing && !sheet) {
                say("sheet closed " + std::to_string(sheets));
                showing = false;
                open = nullptr;
            }
            if (sheet && sheet != open) {
                const QLabel* prompt = labelMatching(sheet, QRegularExpression("^Type the code showing on "));
                if (!prompt) return false;
                open = sheet;
                showing = true;
                ++sheets;
                say("prompt " + std::to_string(sheets) + " " +
                    prompt->text().mid(QStringLiteral("Type the code showing on ").size()).chopped(1).toStdString());
            }
            if (!open) return false;
            if (!cancelled && control("adding-cancel")) {
                cancelled = true;
                WidgetDriver::click(WidgetDriver::button(open, QStringLiteral("Cancel")));
                say("cancelled");
            } else if (!typed && cancelled) {
                if (const auto code = control("code")) {
                    typed = true;
                    auto* stage = open->findChild<EnterCodeStage*>();
                    QTest::keyClicks(stage->field(), QString::fromStdString(*code));
                    WidgetDriver::click(WidgetDriver::button(stage, EnterCodeStage::kSubmit));
                }
            }
            return typed && finished;
        },
        120s);
    if (!added) return say("not added");
    say("added");
    // And it asks again for the next new device.
    if (pumpUntil([&] { return program.container.read(pairingProvider)->state().phase == PairingPhase::idle; }, 10s)) {
        say("ready for another");
    }
    pumpUntil([] { return false; }, 2s);  // the other side may still be opening its vault
}

// The new device. It was in the account before, under the name it was given then, and
// was removed and wiped; now it joins again from its first-run page.
void runJoiningDevice() {
    Program program;
    auto store = runTask(program.container.future(deviceIdentityStoreProvider));
    runTask(store->rename("Old phone"));
    runTask(program.container.future(deviceIdentityProvider));
    if (!runTask(destroyVaultData(program.container))) return say("not wiped");
    program.show();
    if (!program.settlesOn(RoutePaths::kSetup)) return say("no setup screen");
    QWidget* join = nullptr;
    if (!pumpUntil(
            [&] {
                for (QWidget* widget : program.app->findChildren<QWidget*>()) {
                    if (widget->isVisible() &&
                        widget->accessibleName() == QStringLiteral("Add this device to an existing vault")) {
                        join = widget;
                    }
                }
                return join != nullptr;
            },
            30s)) {
        return say("no join button");
    }
    WidgetDriver::click(join);

    std::set<QString> codes;
    bool told = false;
    // What the page shows, the moment it shows it (a message may show only briefly).
    const auto look = [&] {
        auto* view = program.app->findChild<PairingView*>();
        QWidget* stage = view ? view->stage() : nullptr;
        if (!stage) return;
        for (QLabel* label : stage->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (QRegularExpression("^\\d{3} \\d{3}$").match(text).hasMatch() && codes.insert(text).second) {
                say("code " + std::to_string(codes.size()) + " " + text.toStdString());
            }
            if (!told && text == PairingHandshake::kPeerDidNotConfirm) {
                told = true;
                say("told cancelled");
            }
        }
    };
    const std::shared_ptr<Pairing> pairing = program.container.read(pairingProvider);
    QObject::connect(pairing.get(), &PairingStateHolder::changed, program.app.get(), look);
    // Every search the user starts, and every attempt the program starts by itself.
    int searches = 0;
    int attempts = 0;
    QObject::connect(pairing.get(), &PairingStateHolder::changed, program.app.get(), [&, previous = PairingPhase::idle]() mutable {
        const PairingPhase phase = pairing->state().phase;
        if (phase == PairingPhase::connecting && previous != PairingPhase::connecting) say("attempt " + std::to_string(++attempts));
        if (phase == PairingPhase::failed && previous != PairingPhase::failed) say("failed");
        previous = phase;
    });
    bool cancelledOnce = false;
    const bool received = pumpUntil(
        [&] {
            QWidget* window = program.app.get();
            look();
            if (auto* stage = shown<ShowCodeStage>(window)) {
                if (!cancelledOnce && control("joining-cancel")) {
                    cancelledOnce = true;
                    WidgetDriver::click(WidgetDriver::button(stage, QStringLiteral("Cancel")));
                    say("cancelled");
                }
            }
            // "search 2" asks for the second search by hand: after a failure the page
            // offers "Try again", at the start the search itself.
            if (cancelledOnce && control("search " + std::to_string(searches + 1))) {
                QAbstractButton* search = WidgetDriver::button(window, PairingStart::kSearch);
                if (!search || !search->isVisible()) search = WidgetDriver::button(window, FailedStage::kRetry);
                if (search && search->isVisible()) {
                    ++searches;
                    WidgetDriver::click(search);
                    say("searched " + std::to_string(searches));
                }
            }
            return shown<MasterPasswordStage>(window) != nullptr;
        },
        150s);
    if (!received) return say("no vault");
    QPointer<MasterPasswordStage> stage = shown<MasterPasswordStage>(program.app.get());
    // The name it offers, once this device's name has been read.
    pumpUntil([&] { return !stage->nameField()->text().isEmpty(); }, 10s);
    say("name " + stage->nameField()->text().toStdString());
    QTest::keyClicks(stage->passwordField(), QString::fromUtf8(kMasterPassword));
    WidgetDriver::click(WidgetDriver::button(stage, MasterPasswordStage::kOpen));
    if (!pumpUntil([&] { return program.container.read(sessionProvider)->state() != nullptr; }, 60s)) {
        return say("not opened: " + (stage ? stage->error().toStdString() : std::string("(page gone)")));
    }
    say("joined");
    const std::vector<std::string> names = rootNames(program.container);
    if (std::find(names.begin(), names.end(), "Passport") != names.end()) say("has Passport");
}

TEST(PairingWindowsNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside a namespace made by PairingWindowsNamespaceTest";
    const QStringList parts = QString::fromLocal8Bit(role).split(' ');
    ASSERT_EQ(parts.size(), 2);
    qtApp();
    const QHostAddress address(parts[1]);
    ASSERT_TRUE(pumpUntil([&] { return QNetworkInterface::allAddresses().contains(address); }, 10s));
    if (parts[0] == "adding") {
        runAddingDevice();
    } else {
        runJoiningDevice();
    }
}

class PairingWindowsNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!link::testing::runTool("unshare", {"-n", "true"})) {
            GTEST_SKIP() << "this machine does not allow network namespaces here";
        }
        const QString folder = QString::fromStdString(m_control.path().string());
        ASSERT_TRUE(adding.start(kRoleVariable, "adding 10.77.0.1", kControlVariable, folder,
                                 "PairingWindowsNamespaceChild.Run"));
        ASSERT_TRUE(joining.start(kRoleVariable, "joining 10.77.0.2", kControlVariable, folder,
                                  "PairingWindowsNamespaceChild.Run"));
        ASSERT_TRUE(joinChildren(adding, joining));
    }
    void tell(const std::string& name, const std::string& line = "") {
        std::ofstream(m_control.path() / name) << line << "\n";
    }
    std::string outputs() {
        return "adding device:\n" + adding.everything() + "\njoining device:\n" + joining.everything();
    }

    TempDir m_control;
    NamespaceChild adding;
    NamespaceChild joining;
};

TEST_F(PairingWindowsNamespaceTest, TheVaultScreenAsksForTheCodeAndEitherSideMayBackOut) {
    ASSERT_TRUE(adding.waitFor("ready")) << outputs();
    // The new device finds the other one and shows a code; the device with the vault,
    // on its vault screen, asks for it by itself, under the name the new device will use.
    ASSERT_TRUE(pumpUntil([&] { return joining.lineAfter("code 1 ").has_value(); }, 120s)) << outputs();
    ASSERT_TRUE(pumpUntil([&] { return adding.lineAfter("prompt 1 ").has_value(); }, 60s)) << outputs();

    // The new device backs out: the other one stops asking.
    tell("joining-cancel");
    ASSERT_TRUE(joining.waitFor("cancelled")) << outputs();
    ASSERT_TRUE(adding.waitFor("sheet closed 1", 30s)) << outputs();
    // It searches again; this time the device with the vault backs out. That ends the
    // request: the new device says so at once and does not knock again by itself, so the
    // sheet does not come back on the other device.
    tell("search 1");
    ASSERT_TRUE(pumpUntil([&] { return adding.lineAfter("prompt 2 ").has_value(); }, 120s)) << outputs();
    tell("adding-cancel");
    ASSERT_TRUE(adding.waitFor("cancelled")) << outputs();
    ASSERT_TRUE(joining.waitFor("told cancelled", 10s)) << outputs();
    ASSERT_TRUE(joining.waitFor("failed", 10s)) << outputs();
    // Longer than the pause before an automatic retry, and no further attempt came.
    pumpUntil([] { return false; }, 4s);
    EXPECT_FALSE(joining.said("attempt 3")) << outputs();
    EXPECT_TRUE(adding.said("sheet closed 2")) << outputs();
    EXPECT_FALSE(adding.lineAfter("prompt 3 ").has_value()) << outputs();

    // Its user tries again by hand: the other device asks once more.
    tell("search 2");
    std::optional<std::string> code;
    ASSERT_TRUE(pumpUntil([&] { return (code = joining.lineAfter("code 3 ")).has_value(); }, 120s)) << outputs();
    ASSERT_TRUE(pumpUntil([&] { return adding.lineAfter("prompt 3 ").has_value(); }, 60s)) << outputs();

    // The code typed on the vault screen's sheet: the vault arrives and opens.
    tell("code", *code);
    ASSERT_TRUE(adding.waitFor("added")) << outputs();
    ASSERT_TRUE(joining.waitFor("joined")) << outputs();
    EXPECT_TRUE(joining.waitFor("has Passport", 30s)) << outputs();
    EXPECT_TRUE(adding.waitFor("ready for another", 30s)) << outputs();
    // The name the new device offers for itself is the one the other device asked about.
    EXPECT_EQ(joining.lineAfter("name "), adding.lineAfter("prompt 3 ")) << outputs();
}

}  // namespace
}  // namespace ostrel::test
