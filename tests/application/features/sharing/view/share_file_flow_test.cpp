// Saving and opening share files through the real sheets and file dialogs: the password
// rules, the name the file is written under, and asking again after a wrong password.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/shared/obscured_field.h"
#include "application/shared/secret_ui.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/share/share_file.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    // Replaces what the file held. The temporary stream is closed at the end of the statement, so
    // the bytes can be read back at once.
    std::ofstream(path, std::ios::binary) << bytes;
}

class ShareFileFlow : public ::testing::Test {
protected:
    ShareFileFlow() {
        qtApp();
        host = std::make_unique<SheetHost>(new QWidget);
        WidgetDriver::show(*host, QSize(560, 720));
    }

    Sheet* topSheet() { return host->topSheet(); }
    template <class S>
    S* waitForSheet() {
        S* found = nullptr;
        // The cast is kept at each try, so a sheet of another type counts as not there yet, and
        // null comes back if the time runs out.
        WidgetDriver::waitUntil([&] { return (found = qobject_cast<S*>(topSheet())) != nullptr; });
        return found;
    }
    QFileDialog* waitForDialog(const QString& name) {
        QFileDialog* found = nullptr;
        WidgetDriver::waitUntil([&] {
            // Searched below the host, so the dialog has to be a descendant of it. It may exist
            // before it is shown, hence the wait for visibility.
            found = host->findChild<QFileDialog*>(name);
            return found && found->isVisible();
        });
        return found;
    }
    void setPasswords(SetSharePasswordSheet* sheet, const QString& password, const QString& again) {
        sheet->field()->lineEdit()->setText(password);
        sheet->confirmation()->lineEdit()->setText(again);
    }
    // Types a name into the save dialog's own line edit and presses Enter, as a user does.
    void typeName(QFileDialog* dialog, const QString& path) {
        // A bare name typed below is taken relative to this directory, which keeps the written
        // file inside the temporary one.
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        // The object name of the line edit in Qt's own file dialog; a native dialog would have no
        // such child.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(path);
        // QFileDialog keeps accept() protected, so the slot is called by its name.
        QMetaObject::invokeMethod(dialog, "accept");
    }
    // A flow that seals by writing fixed bytes and records what it was asked.
    ShareFileOperations sealing(std::optional<Bytes> result) {
        ShareFileOperations ops;
        // The captures live in the lambda object and not in the coroutine's frame. Nothing
        // suspends before the result is returned, so they are read while the caller still holds
        // ops.
        ops.seal = [this, result](std::vector<std::string> ids,
                                  crypto::PasswordSecret password) -> QCoro::Task<std::optional<Bytes>> {
            sealedIds = ids;
            // Copied out, because the password parameter does not outlive the call.
            sealedPassword = std::string(password.text());
            co_return result;
        };
        return ops;
    }

    TempDir dir;
    std::unique_ptr<SheetHost> host;
    std::vector<std::string> sealedIds;
    std::string sealedPassword;
    // Set by the callback given to detach() when the whole flow has ended, whichever way it ended.
    bool finished = false;
};

TEST(ShareFileNamesTest, TheSuffixIsAddedOnlyWhenMissing) {
    // Only the end of the name counts, in either case of letters. "notes.ostrel.bak" ends in
    // something else and gets a second suffix, and a plain "ostrel" has no dot, so it is a name
    // and not a suffix.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/t/Ostrel secrets.ostrel"), QStringLiteral("/t/Ostrel secrets.ostrel")},
        {QStringLiteral("/t/NOTES.OSTREL"), QStringLiteral("/t/NOTES.OSTREL")},
        {QStringLiteral("/t/notes"), QStringLiteral("/t/notes.ostrel")},
        {QStringLiteral("/t/notes.txt"), QStringLiteral("/t/notes.txt.ostrel")},
        {QStringLiteral("/t/notes.ostrel.bak"), QStringLiteral("/t/notes.ostrel.bak.ostrel")},
        {QStringLiteral("/t/ostrel"), QStringLiteral("/t/ostrel.ostrel")},
    };
    for (const auto& [chosen, written] : cases) EXPECT_EQ(ShareFileNames::withSuffix(chosen), written) << chosen.toStdString();
}

TEST_F(ShareFileFlow, ThePasswordMustBeGivenTwiceAndIsKeptExactlyAsTyped) {
    // The flow is left running while the test acts as the user; awaiting it here would block
    // before the sheet could be filled in.
    detach(host.get(), extractAsFile(host->content(), {"a", "b"}, sealing(Bytes{1, 2, 3})), [&] { finished = true; });
    auto* sheet = waitForSheet<SetSharePasswordSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->field()->lineEdit()->hasFocus());
    EXPECT_EQ(sheet->field()->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->confirmation()->lineEdit()->echoMode(), QLineEdit::Password);

    WidgetDriver::button(sheet, SetSharePasswordSheet::kExport)->click();
    EXPECT_EQ(sheet->error(), SetSharePasswordSheet::kEmpty);
    // The two differ only in their blanks. They must count as different, so neither may be trimmed
    // before they are compared.
    setPasswords(sheet, QStringLiteral(" pass "), QStringLiteral("pass"));
    WidgetDriver::button(sheet, SetSharePasswordSheet::kExport)->click();
    EXPECT_EQ(sheet->error(), SetSharePasswordSheet::kMismatch);
    EXPECT_EQ(topSheet(), sheet);

    // Enter in the confirmation submits.
    setPasswords(sheet, QStringLiteral(" pass "), QStringLiteral(" pass "));
    QTest::keyClick(sheet->confirmation()->lineEdit(), Qt::Key_Return);
    QFileDialog* dialog = waitForDialog(ShareFileSaveDialog::kObjectName);
    ASSERT_NE(dialog, nullptr);
    // Sealing comes before the dialog, so what was asked of it is known once the dialog is up. The
    // blanks around the password have arrived as typed.
    EXPECT_EQ(sealedPassword, " pass ");
    EXPECT_EQ(sealedIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), ShareFileNames::kSuggested);
    // Rejecting the dialog must still bring the flow to its end, or finished would stay false.
    QMetaObject::invokeMethod(dialog, "reject");
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ShareFileFlow, CancelOrEscapeEndsTheExportWithNothingSealed) {
    for (bool escape : {false, true}) {
        // Both rounds share the fixture, so the flag from the first must not end the wait in the
        // second.
        finished = false;
        // This seal would succeed, so if either way out still went on to sealing, the password
        // would be recorded and the check below would fail.
        detach(host.get(), extractAsFile(host->content(), {"a"}, sealing(Bytes{1})), [&] { finished = true; });
        auto* sheet = waitForSheet<SetSharePasswordSheet>();
        ASSERT_NE(sheet, nullptr);
        if (escape) {
            QTest::keyClick(sheet->field()->lineEdit(), Qt::Key_Escape);
        } else {
            WidgetDriver::button(sheet, SetSharePasswordSheet::kCancel)->click();
        }
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
        EXPECT_TRUE(sealedPassword.empty());
    }
}

TEST_F(ShareFileFlow, NothingToSealSaysSoAndOpensNoDialog) {
    // Sealing gives no bytes, as when none of the chosen items can be read any more.
    detach(host.get(), extractAsFile(host->content(), {"gone"}, sealing(std::nullopt)), [&] { finished = true; });
    auto* sheet = waitForSheet<SetSharePasswordSheet>();
    setPasswords(sheet, QStringLiteral("p"), QStringLiteral("p"));
    WidgetDriver::button(sheet, SetSharePasswordSheet::kExport)->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
    EXPECT_EQ(snackText(host->content()), ShareFileTexts::kUnreadable);
    // Looked up once the flow has ended, so no dialog can still be on its way.
    EXPECT_EQ(host->findChild<QFileDialog*>(ShareFileSaveDialog::kObjectName), nullptr);
}

TEST_F(ShareFileFlow, TheFileIsWrittenUnderTheNameWithItsSuffix) {
    detach(host.get(), extractAsFile(host->content(), {"a"}, sealing(Bytes{'O', 'S', 'T', 'L'})), [&] { finished = true; });
    auto* sheet = waitForSheet<SetSharePasswordSheet>();
    setPasswords(sheet, QStringLiteral("p"), QStringLiteral("p"));
    WidgetDriver::button(sheet, SetSharePasswordSheet::kExport)->click();
    QFileDialog* dialog = waitForDialog(ShareFileSaveDialog::kObjectName);
    ASSERT_NE(dialog, nullptr);
    // Another extension is kept and the suffix goes after it: "notes.txt" is written as
    // "notes.txt.ostrel", and nothing may appear under the typed name.
    typeName(dialog, QStringLiteral("notes.txt"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
    const std::filesystem::path written = dir / "notes.txt.ostrel";
    EXPECT_EQ(readAll(written), "OSTL");
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));
    // The message names the path that was written, not the one that was typed.
    EXPECT_EQ(snackText(host->content()), ShareFileTexts::kSavedTo + QString::fromStdString(written.string()));
}

// The dialog is asked about the name that will be written: an existing "notes.ostrel"
// is not replaced behind the user's back when they typed "notes".
TEST_F(ShareFileFlow, AnExistingFileOfTheFinalNameIsReplacedOnlyWhenTheUserSaysSo) {
    writeAll(dir / "notes.ostrel", "keep me");
    detach(host.get(), extractAsFile(host->content(), {"a"}, sealing(Bytes{'n', 'e', 'w'})), [&] { finished = true; });
    auto* sheet = waitForSheet<SetSharePasswordSheet>();
    setPasswords(sheet, QStringLiteral("p"), QStringLiteral("p"));
    WidgetDriver::button(sheet, SetSharePasswordSheet::kExport)->click();
    // The search is by object name and returns the base type; a null result stays null through the
    // cast and is caught by the check.
    auto* dialog = static_cast<ShareFileSaveDialog*>(waitForDialog(ShareFileSaveDialog::kObjectName));
    ASSERT_NE(dialog, nullptr);

    typeName(dialog, QStringLiteral("notes"));
    // The question may be null until it is first needed, so both its existence and its visibility
    // are waited for.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog->replaceQuestion() && dialog->replaceQuestion()->isVisible(); }));
    EXPECT_EQ(dialog->replaceQuestion()->text(), QStringLiteral("notes.ostrel") + ShareFileSaveDialog::kReplaceText);
    dialog->replaceQuestion()->button(QMessageBox::No)->click();
    // Something that must not happen cannot be waited for, so events run for a moment to give a
    // wrong close or write the chance to show.
    WidgetDriver::pump(50ms);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(readAll(dir / "notes.ostrel"), "keep me");

    // The name is still in the field. Accepting again must ask again, so an earlier "No" neither
    // blocks the name nor lets it through.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog->replaceQuestion() && dialog->replaceQuestion()->isVisible(); }));
    dialog->replaceQuestion()->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
    EXPECT_EQ(readAll(dir / "notes.ostrel"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "notes"));
}

class ShareFileOpening : public ShareFileFlow {
protected:
    ShareFileOperations opening() {
        ShareFileOperations ops;
        // Opens with the real share file code, so a wrong password fails in the decryption itself
        // and not by a comparison made here.
        ops.open = [this](std::shared_ptr<Bytes> file, crypto::PasswordSecret password) -> QCoro::Task<bool> {
            // Recorded first, because the password is moved away below.
            tries.emplace_back(password.text());
            try {
                QCoro::Task<link::ShareFileContents> reading =
                    link::ShareFile::open(backend, std::move(file), std::move(password));
                // Reached only when decryption worked, so opened stays empty through every wrong
                // try.
                opened = co_await std::move(reading);
                co_return true;
            } catch (const crypto::DecryptionFailure&) {
                co_return false;
            }
        };
        return ops;
    }
    void chooseFile(const std::filesystem::path& path) {
        QFileDialog* dialog = waitForDialog(ShareFileTexts::kOpenDialogName);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(path.string()));
        QMetaObject::invokeMethod(dialog, "accept");
    }
    EnterSharePasswordSheet* enter(const QString& password) {
        auto* sheet = waitForSheet<EnterSharePasswordSheet>();
        if (!sheet) return nullptr;
        sheet->field()->lineEdit()->setText(password);
        QTest::keyClick(sheet->field()->lineEdit(), Qt::Key_Return);
        // Waits for this sheet to go, or the next waitForSheet() could return the same one again
        // and miss its successor.
        WidgetDriver::waitUntil([&] { return topSheet() != sheet; });
        return sheet;
    }

    std::shared_ptr<crypto::CryptoBackend> backend = std::make_shared<crypto::DefaultCryptoBackend>();
    std::vector<std::string> tries;
    std::optional<link::ShareFileContents> opened;
};

TEST_F(ShareFileOpening, AWrongPasswordAsksAgainWithTheErrorUntilTheRightOneOpensIt) {
    link::SharePayload payload;
    payload.nodes.push_back(link::ShareNode{.name = "Bank", .type = "secret"});
    // One attachment with an id, its description and two bytes, so that the comparison at the end
    // covers more than the nodes.
    const std::vector<link::ShareAttachment> attachments{{"m1", link::Json{{"mime", "image/png"}}, Bytes{9, 9}}};
    QCoro::Task<Bytes> sealing = link::ShareFile::seal(attachments, backend, crypto::PasswordSecret("right one"), payload);
    // Runs the sealing to its end before the flow starts, so the file is complete when it is
    // chosen.
    const Bytes file = runTask(std::move(sealing));
    writeAll(dir / "in.ostrel", std::string(file.begin(), file.end()));

    detach(host.get(), importShareFile(host->content(), opening()), [&] { finished = true; });
    chooseFile(dir / "in.ostrel");
    auto* first = waitForSheet<EnterSharePasswordSheet>();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->error().isEmpty());
    // Asks the window which child would have the focus, which works even when the window is not
    // the active one.
    EXPECT_EQ(first->window()->focusWidget(), first->field()->lineEdit());
    enter(QString());  // empty is tried like any other
    auto* second = waitForSheet<EnterSharePasswordSheet>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->error(), ShareFileTexts::kWrongPassword);
    // One leading blank makes it a different password, so this try must fail as well.
    enter(QStringLiteral(" right one"));
    auto* third = waitForSheet<EnterSharePasswordSheet>();
    ASSERT_NE(third, nullptr);
    enter(QStringLiteral("right one"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }, 5s));
    // Three tries in the order given, each exactly as typed, the empty one included.
    EXPECT_EQ(tries, (std::vector<std::string>{"", " right one", "right one"}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->payload.nodes, payload.nodes);
    EXPECT_EQ(opened->attachments, attachments);
}

TEST_F(ShareFileOpening, AFileWithoutTheMarkIsRefusedBeforeAnyPasswordIsAskedFor) {
    // Does not begin with the "OSTL" that the file in the next test starts with, which is enough
    // for it to be refused.
    writeAll(dir / "photo.jpg", std::string("\xFF\xD8\xFF\xE0 not ours"));
    detach(host.get(), importShareFile(host->content(), opening()), [&] { finished = true; });
    chooseFile(dir / "photo.jpg");
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
    EXPECT_EQ(snackText(host->content()), ShareFileTexts::kNotOurs);
    EXPECT_TRUE(tries.empty());
}

TEST_F(ShareFileOpening, CancellingThePasswordEndsTheFlow) {
    // The mark and one more byte get the file past the first check, so the password is asked for.
    // The 80 zero bytes need the counted constructor, since a plain literal would end at the first
    // of them. They are never decrypted, because the sheet is cancelled.
    writeAll(dir / "in.ostrel", std::string("OSTL\x01") + std::string(80, '\0'));
    detach(host.get(), importShareFile(host->content(), opening()), [&] { finished = true; });
    chooseFile(dir / "in.ostrel");
    auto* sheet = waitForSheet<EnterSharePasswordSheet>();
    ASSERT_NE(sheet, nullptr);
    WidgetDriver::button(sheet, EnterSharePasswordSheet::kCancel)->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return finished; }));
    // Cancelling is not an empty password: no try may reach open().
    EXPECT_TRUE(tries.empty());
}

}  // namespace
}  // namespace ostrel::test
