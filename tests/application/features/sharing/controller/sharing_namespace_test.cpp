// Two devices, each with its own vault and its own network, mount and process namespaces
// (own D-Bus system bus and Avahi daemon), joined by a veth pair this test makes. The
// sender finds the receiver through DNS-SD, both show the same code, the sender shares a
// folder holding a secret with an attachment, the receiver reviews it; its first import
// fails and says so, and the next share is taken and imported. Nothing reaches a real
// interface of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "application/core/async/detach.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/sharing/controller/sharing_fixture.h"
#include "tests/link/lan/avahi_namespaces.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using link::testing::pumpUntil;

constexpr const char* kRoleVariable = "OSTREL_SHARE_CHILD";
constexpr const char* kBusVariable = "OSTREL_SHARE_BUS";

class SharingNamespaceChild : public SharingTest {
protected:
    void runReceiver() {
        const OpenNode root = home();
        runTask(sharing->goOnline());
        std::cout << "online" << std::endl;
        int reviews = 0;
        bool imported = false;
        // Every code the receiving user is shown, as it is shown.
        QObject::connect(sharing.get(), &SharingController::changed, [this](const SharingState& previous) {
            const SharingState& state = sharing->state();
            if (state.stage == SharingStage::verifying && previous.stage != SharingStage::verifying) {
                std::cout << "code " << state.authenticationString.value_or("?") << " from "
                          << state.peerName.value_or("?") << std::endl;
            }
        });
        // Until the import, however long the daemons take to meet on a busy machine: the
        // parent ends this process when it stops waiting.
        const auto end = std::chrono::steady_clock::now() + 280s;
        while (!imported && std::chrono::steady_clock::now() < end) {
            pumpEvents(20ms);
            const SharingState state = sharing->state();
            if (state.stage == SharingStage::incomingRequest) {
                runTask(sharing->inbox().acceptIncomingConnection());
            } else if (state.stage == SharingStage::reviewing) {
                if (++reviews == 1) {
                    runTask(sharing->review().acceptIncoming("a-folder-that-is-gone", allOfferedNodes(sharing->state()), ""));
                    std::cout << "import failed: " << sharing->state().error.value_or("(none)") << std::endl;
                } else {
                    runTask(sharing->review().acceptIncoming(root.id, allOfferedNodes(sharing->state()), ""));
                    const OpenNode stored =
                        *repo->reads().openChild({root.id, "", crypto::NodeType::folder}, *services->current);
                    const crypto::ChildRef& last = stored.payload->children.back();
                    const OpenNode work = *repo->reads().openChild(last, *services->current);
                    const OpenNode scan = *repo->reads().openChild(work.payload->children.at(0), *services->current);
                    std::cout << "imported " << last.name << "/" << scan.payload->name << " media "
                              << scan.fields().at(0).mediaId().value_or("-") << " stage "
                              << (sharing->state().stage == SharingStage::done ? "done" : "other") << std::endl;
                    imported = true;
                }
            }
        }
    }

    void runSender() {
        sharingServices->me = std::make_shared<const link::DeviceIdentity>(link::DeviceIdentity{
            backend.generateEd25519KeyPair(), backend.generateX25519KeyPair(), "Laptop", ""});
        const OpenNode root = home();
        const OpenNode work = folderIn(root, "Work");
        secretIn(work, "Scan",
                 {domain::SecretField("f1", domain::KeyTypes::byId("file"), "scan.png", std::nullopt,
                                      "0123456789abcdef0123456789abcdef")});
        tree = loadedTree();
        sharingServices->tree = tree.get();

        runTask(sharing->discovery().startDiscovery());
        ASSERT_TRUE(pumpUntil([&] { return !sharing->state().peers.empty(); }, 120s)) << "nothing found";
        const FoundDevice desk = sharing->state().peers.front();
        std::cout << "found " << desk.name << " over " << (desk.transport == ShareTransport::lan ? "lan" : "ble")
                  << std::endl;
        int sent = 0;
        for (int attempt = 0; attempt < 6 && sent < 2; ++attempt) {
            detach(sharing.get(), sharing->session().connectTo(desk, {work.id}));
            pumpUntil([&] {
                const SharingStage s = sharing->state().stage;
                return s == SharingStage::verifying || s == SharingStage::failed;
            }, 20s);
            if (sharing->state().stage == SharingStage::verifying) {
                std::cout << "code " << sharing->state().authenticationString.value_or("?") << " from "
                          << sharing->state().peerName.value_or("?") << std::endl;
                runTask(sharing->session().confirmDigits(true));
                pumpUntil([&] {
                    const SharingStage s = sharing->state().stage;
                    return s == SharingStage::done || s == SharingStage::failed;
                }, 20s);
            }
            if (sharing->state().stage == SharingStage::done) ++sent;
            std::cout << "attempt ended " << sharing->state().error.value_or("") << std::endl;
            runTask(sharing->stop());
            pumpEvents(1s);
        }
        std::cout << "sent " << sent << std::endl;
    }
};

TEST_F(SharingNamespaceChild, Run) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only inside the namespaces SharingNamespaceTest makes";
    noSystemBus.set(std::getenv(kBusVariable));
    sharingServices->realLinks = true;
    openVault();
    if (std::string(role) == "receiver") {
        runReceiver();
    } else {
        runSender();
    }
}

TEST(SharingNamespaceTest, ADeviceNearbyFindsSharesAndIsImportedAfterAFailedImport) {
    if (const auto missing = link::testing::avahiNamespacesMissing()) GTEST_SKIP() << *missing;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    link::testing::openToDaemons(dir);
    link::testing::AvahiNamespaceSide a{"a", "veA", "10.79.0.1"};
    link::testing::AvahiNamespaceSide b{"b", "veB", "10.79.0.2"};
    for (auto* s : {&a, &b}) {
        s->environment.insert(kBusVariable, s->bus(dir));
        s->environment.insert("QT_QPA_PLATFORM", "offscreen");
    }
    ASSERT_TRUE(a.start(dir, "SharingNamespaceChild.Run", kRoleVariable, "sender"));
    ASSERT_TRUE(b.start(dir, "SharingNamespaceChild.Run", kRoleVariable, "receiver"));
    ASSERT_TRUE(link::testing::joinByVeth(a.process->processId(), b.process->processId()))
        << "could not make a veth pair between the namespaces";

    // Waits for both ends to report; the ceiling is for a machine that never gets there.
    const bool done = pumpUntil([&] { return b.read().contains("imported ") && a.read().contains("sent "); }, 300s);
    const auto report = [&] {
        return "sender:\n" + a.read().toStdString() + a.process->readAllStandardError().toStdString() +
               "\nreceiver:\n" + b.read().toStdString() + b.process->readAllStandardError().toStdString();
    };
    ASSERT_TRUE(done) << report();

    EXPECT_EQ(a.lines("found "), QStringList{"found Desk over lan"}) << report();
    // Each session showed one code on both devices; the receiver saw who sends.
    const QStringList senderCodes = a.lines("code ");
    QStringList receiverCodes = b.lines("code ");
    ASSERT_EQ(senderCodes.size(), 2) << report();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(senderCodes[i].section(' ', 1, 1), receiverCodes.value(i).section(' ', 1, 1)) << report();
        EXPECT_TRUE(senderCodes[i].endsWith(" from Desk")) << report();
        EXPECT_TRUE(receiverCodes.value(i).endsWith(" from Laptop")) << report();
    }
    EXPECT_NE(senderCodes[0], senderCodes[1]);
    EXPECT_EQ(b.lines("import failed: "), QStringList{"import failed: The chosen folder is no longer there."})
        << report();
    // A nearby device gets no files: the field says its file was not included.
    EXPECT_EQ(b.lines("imported "), QStringList{"imported Work/Scan media not-included stage done"}) << report();
    EXPECT_EQ(a.lines("sent "), QStringList{"sent 2"}) << report();
}

}  // namespace
}  // namespace ostrel::test
