// Share files over a real vault: the media a selection carries (each file once), and the
// whole road of a file through the real sheets and the real sharing holder: sealed,
// opened with a wrong and then the right password, reviewed and imported, its picture
// arriving under the new secret and decrypting.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/incoming_share_listener.h"
#include "application/features/sharing/view/receive_review_sheet.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/sharing/controller/share_file_sealer.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/shared/obscured_field.h"
#include "application/shared/secret_ui.h"
#include "application/shared/toggle_switch.h"
#include "crypto/common/base64.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/sharing/controller/sharing_fixture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

template <class T>
std::shared_ptr<T> borrowed(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

class ShareFileRoundTrip : public SharingTest {
protected:
    void SetUp() override {
        qtApp();
        openVault();
        work = folderIn(home(), "Work");
        OpenNode made = secretIn(work, "Scan", {field("p", "image", "scan.png"), field("q", "image", "again.png")});
        const MediaAttachment row = runTask(media.attach(made.id, "p", "image/png", made.key, picture));
        pictureId = row.id;
        // Both fields show the one picture.
        scan = repo->treeWriter().updateNode(
            {domain::SecretField("p", domain::KeyTypes::byId("image"), "scan.png", std::nullopt, row.id),
             domain::SecretField("q", domain::KeyTypes::byId("image"), "again.png", std::nullopt, row.id)},
            made);
        tree = loadedTree();
        runTask(tree->openAll());
        sharingServices->tree = tree.get();
        ShareFileSealer::Sources sources;
        sources.backend = borrowed<crypto::CryptoBackend>(backend);
        sources.session = [this] { return services->current; };
        sources.repository = [this] { return sharingServices->repository(); };
        sources.media = [this] { return sharingServices->mediaRepository(); };
        sources.tree = [this] { return borrowed(*tree); };
        sealer = std::make_shared<ShareFileSealer>(borrowed(*sharing), std::move(sources));
    }

    std::shared_ptr<SharingFlow> flow() {
        SharingFlow::Extras extras;
        extras.backend = borrowed<crypto::CryptoBackend>(backend);
        std::shared_ptr<ShareFileSealer> seal = sealer;
        extras.seal = [seal](std::vector<std::string> ids, crypto::PasswordSecret password) {
            return seal->seal(std::move(ids), std::move(password));
        };
        return SharingFlow::forController(borrowed(*sharing), borrowed(*tree), std::move(extras));
    }

    // Opens the sealed file as the user does, through the file dialog and the password
    // sheet (each of `passwords` in turn), over a window of the program's sheets; gives the
    // review sheet, which then opens by itself.
    void openThroughTheSheets(const Bytes& file, std::vector<const char*> passwords, ReceiveReviewSheet** review) {
        std::ofstream(out / "shared.ostrel", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        std::shared_ptr<SharingFlow> sharingFlow = flow();
        host = std::make_unique<SheetHost>(new QWidget);
        WidgetDriver::show(*host, QSize(560, 900));
        new IncomingShareListener(sharingFlow, host->content());
        bool finished = false;
        detach(host.get(), importShareFile(host->content(), ShareFileOperations::of(sharingFlow)),
               [&] { finished = true; });

        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] {
            dialog = host->findChild<QFileDialog*>(ShareFileTexts::kOpenDialogName);
            return dialog && dialog->isVisible();
        }));
        dialog->selectFile(QString::fromStdString((out / "shared.ostrel").string()));
        QMetaObject::invokeMethod(dialog, "accept");
        for (std::size_t i = 0; i < passwords.size(); ++i) {
            EnterSharePasswordSheet* asking = nullptr;
            ASSERT_TRUE(WidgetDriver::waitUntil(
                [&] { return asking = qobject_cast<EnterSharePasswordSheet*>(host->topSheet()); }, 5s));
            if (i > 0) {
                EXPECT_EQ(asking->error(), ShareFileTexts::kWrongPassword);
            }
            asking->field()->lineEdit()->setText(QString::fromLatin1(passwords[i]));
            QTest::keyClick(asking->field()->lineEdit(), Qt::Key_Return);
            ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->topSheet() != asking; }, 5s));
        }
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return finished; }, 5s));
        ASSERT_TRUE(WidgetDriver::waitUntil(
            [&] { return *review = qobject_cast<ReceiveReviewSheet*>(host->topSheet()); }, 5s));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (*review)->placement().foldersLoaded(); }));
    }

    TempDir out;
    std::unique_ptr<SheetHost> host;
    const Bytes picture = Bytes(3000, 0x42);
    OpenNode work;
    OpenNode scan;
    std::string pictureId;
    std::shared_ptr<ShareFileSealer> sealer;
};

TEST_F(ShareFileRoundTrip, EachMediaFileIsCarriedOnceWithItsKey) {
    // The folder and the secret in it, and two fields on the one picture: one file.
    const std::vector<link::ShareAttachment> carried = runTask(sealer->gatherAttachments({work.id, scan.id, scan.id}));
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].id, pictureId);
    std::vector<std::string> keys;
    for (const auto& [key, value] : carried[0].meta.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mime", "k"}));  // no waveform, no "w"
    EXPECT_EQ(carried[0].meta["mime"], "image/png");
    EXPECT_EQ(crypto::fromBase64(carried[0].meta["k"].get<std::string>()).size(), 32u);
    // Exactly the encrypted file as it lies in the media folder.
    const std::optional<MediaAttachment> row = media.forField(scan.id, "p");
    ASSERT_TRUE(row);
    EXPECT_EQ(carried[0].bytes, files.readCiphertext(row->fileName));

    // An archived item carries nothing.
    repo->archive().archiveSingle(scan.id, *services->current);
    tree = loadedTree();
    runTask(tree->openAll());
    sharingServices->tree = tree.get();
    EXPECT_TRUE(runTask(sealer->gatherAttachments({work.id})).empty());
}

TEST_F(ShareFileRoundTrip, AFileTravelsThroughThePasswordsAndTheReviewIntoTheVault) {
    ReceiveReviewSheet* review = nullptr;
    const Bytes file = *runTask(sealer->seal({work.id}, crypto::PasswordSecret("right one")));
    ASSERT_NO_FATAL_FAILURE(openThroughTheSheets(file, {"wrong", "right one"}, &review));
    EXPECT_EQ(review->rows()->countLine(), QStringLiteral("1 of 1 selected"));
    review->placement().newFolderSwitch()->click();
    WidgetDriver::type(review->placement().newFolderName(), QStringLiteral("From the file"));
    review->addButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->sheetCount() == 0; }, 5s));
    EXPECT_EQ(sharing->state().stage, SharingStage::done);

    const OpenNode root = home();
    const std::optional<OpenNode> landed =
        repo->treeWriter().liveChildByName("From the file", root, *services->current, crypto::NodeType::folder);
    ASSERT_TRUE(landed);
    // The sent folder "Work" arrives inside it, with its secret and its picture.
    const std::optional<OpenNode> sentWork =
        repo->treeWriter().liveChildByName("Work", *landed, *services->current, crypto::NodeType::folder);
    ASSERT_TRUE(sentWork);
    const std::optional<OpenNode> arrived =
        repo->treeWriter().liveChildByName("Scan", *sentWork, *services->current, crypto::NodeType::secret);
    ASSERT_TRUE(arrived);
    // Each field that showed the picture shows a copy stored anew under the new secret.
    for (const domain::SecretField& field : arrived->fields()) {
        ASSERT_TRUE(field.mediaId());
        EXPECT_NE(*field.mediaId(), pictureId);
        const std::optional<MediaAttachment> stored = media.forField(arrived->id, field.id(), field.mediaId());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->id, *field.mediaId());
        EXPECT_EQ(runTask(media.read(*stored, arrived->key)), picture);
    }
}

TEST_F(ShareFileRoundTrip, AWholeVaultGoesIntoTheNewFolderItself) {
    // The sender's top folder is its vault, never an item of its own.
    ReceiveReviewSheet* review = nullptr;
    const Bytes file = *runTask(sealer->seal({home().id}, crypto::PasswordSecret("pw")));
    ASSERT_NO_FATAL_FAILURE(openThroughTheSheets(file, {"pw"}, &review));
    review->placement().newFolderSwitch()->click();
    WidgetDriver::type(review->placement().newFolderName(), QStringLiteral("From file"));
    review->addButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->sheetCount() == 0; }, 5s));
    const std::optional<OpenNode> landed =
        repo->treeWriter().liveChildByName("From file", home(), *services->current, crypto::NodeType::folder);
    ASSERT_TRUE(landed);
    EXPECT_EQ(storedChildren(*services->current, landed->id), std::vector<std::string>{"Work"});
}

TEST_F(ShareFileRoundTrip, AddingWhatTheVaultHoldsSaysWhatWasSkipped) {
    // The file holds Work with its Scan, which this vault holds unchanged; it goes into the
    // top folder, where Work is.
    ReceiveReviewSheet* review = nullptr;
    const Bytes file = *runTask(sealer->seal({work.id}, crypto::PasswordSecret("pw")));
    ASSERT_NO_FATAL_FAILURE(openThroughTheSheets(file, {"pw"}, &review));
    EXPECT_EQ(review->addButton()->text(), QStringLiteral("Add 1 to vault"));
    review->addButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->sheetCount() == 0; }, 5s));
    EXPECT_EQ(snackText(host.get()), QStringLiteral("Nothing was added: 1 secret is already in your vault."));
    EXPECT_EQ(storedChildren(*services->current, work.id), std::vector<std::string>{"Scan"});

    // Once the secret is deleted, the same file adds it again, and the review says nothing
    // of the first import's skipped secret.
    repo->archive().archiveSingle(scan.id, *services->current);
    tree = loadedTree();
    runTask(tree->openAll());
    sharingServices->tree = tree.get();
    ASSERT_NO_FATAL_FAILURE(openThroughTheSheets(file, {"pw"}, &review));
    EXPECT_EQ(review->error(), QString());
    review->addButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return host->sheetCount() == 0; }, 5s));
    EXPECT_EQ(sharing->state().stage, SharingStage::done);
    EXPECT_EQ(sharing->state().error, std::nullopt);
    EXPECT_FALSE(snackText(host.get()).contains(QStringLiteral("Nothing was added")));
    EXPECT_TRUE(repo->treeWriter().liveChildByName("Scan", work, *services->current, crypto::NodeType::secret));
}

}  // namespace
}  // namespace ostrel::test
