/*
 * Checks the removal password at two levels. The first test drives the sheet through a table of
 * typed texts, with a fake save function that records its arguments and then succeeds or throws,
 * and looks at what the sheet passes on and shows. The second runs RemovalPassword over a real
 * MembershipService, with counters in place of the flag's reader and the sync engine, to see that
 * a stored password triggers both and a refused one leaves the flag alone.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "application/data/sync/membership_service.h"
#include "application/features/devices/controller/removal_password.h"
#include "application/features/devices/view/removal_password_sheet.h"
#include "application/shared/obscured_field.h"
#include "application/services/auto_sync.h"
#include "tests/application/data/repositories/credential_fixture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// What the save function received, as plain strings that can be compared. A missing oldPassword
// means none was handed over, which differs from an empty one.
struct SaveCall {
    std::string newPassword;
    std::optional<std::string> oldPassword;
};

class RemovalPasswordSheetTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed.
    void SetUp() override { qtApp(); }
};

TEST_F(RemovalPasswordSheetTest, SaveTable) {
    // Chooses how the fake save ends: it returns, throws RemovalPasswordMismatch, or throws a
    // general error.
    enum class Fails { no, mismatch, other };
    struct Row {
        const char* what;
        bool alreadySet;
        const char* current;
        const char* fresh;
        const char* confirm;
        Fails fails;
        // Empty when the sheet must stop before calling save, as it does when "guard" is confirmed
        // as "guarf".
        std::optional<SaveCall> call;
        QString error;  // empty: the sheet closed
    };
    // With a password already set, an empty current field still reaches save as an empty string,
    // not as nullopt, and it is save that rejects it.
    const std::vector<Row> rows = {
        {"none set, nothing typed: stores none", false, "", "", "", Fails::no, SaveCall{"", std::nullopt}, {}},
        {"none set, a new one", false, "", "guard", "guard", Fails::no, SaveCall{"guard", std::nullopt}, {}},
        {"the two new texts differ", false, "", "guard", "guarf", Fails::no, std::nullopt,
         RemovalPasswordSheet::kMismatch},
        {"set, current left empty", true, "", "", "", Fails::mismatch, SaveCall{"", std::string()},
         RemovalPasswordSheet::kWrongCurrent},
        {"set, right current, cleared", true, "guard", "", "", Fails::no, SaveCall{"", std::string("guard")}, {}},
        {"the membership fails", false, "", "x", "x", Fails::other, SaveCall{"x", std::nullopt},
         RemovalPasswordSheet::kCouldNotSave + QStringLiteral("no membership to remove from")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<SaveCall> called;
        auto* sheet = new RemovalPasswordSheet(row.alreadySet, [&](crypto::PasswordSecret fresh, std::optional<crypto::PasswordSecret> old) -> QCoro::Task<void> {
            // Recorded before either throw, so the failing rows can check their arguments as well.
            called = SaveCall{std::string(fresh.text()),
                              old ? std::optional<std::string>(std::string(old->text())) : std::nullopt};
            if (row.fails == Fails::mismatch) throw RemovalPasswordMismatch();
            if (row.fails == Fails::other) throw std::runtime_error("no membership to remove from");
            co_return;
        });
        WidgetDriver::show(*sheet);
        // The current field exists only when a password is already set, which is why the typing
        // below is conditional.
        EXPECT_EQ(sheet->currentField() != nullptr, row.alreadySet);
        if (row.alreadySet) WidgetDriver::type(sheet->currentField()->lineEdit(), QString::fromUtf8(row.current));
        WidgetDriver::type(sheet->newField()->lineEdit(), QString::fromUtf8(row.fresh));
        WidgetDriver::type(sheet->confirmField()->lineEdit(), QString::fromUtf8(row.confirm));
        runTask(sheet->submit());

        EXPECT_EQ(called.has_value(), row.call.has_value());
        // Both must hold a value before they are dereferenced; a mismatch has already been
        // reported by the line above.
        if (called && row.call) {
            EXPECT_EQ(called->newPassword, row.call->newPassword);
            EXPECT_EQ(called->oldPassword, row.call->oldPassword);
        }
        // Success and an error message exclude each other: the sheet counts as answered exactly in
        // the rows that expect no error.
        EXPECT_EQ(sheet->isAnswered(), row.error.isEmpty());
        if (!row.error.isEmpty()) {
            EXPECT_EQ(sheet->errorLabel()->text(), row.error);
            // After a failure the user must be able to correct the text and save again.
            EXPECT_TRUE(sheet->saveButton()->isEnabled());
            // The fields keep what was typed.
            EXPECT_EQ(sheet->newField()->text(), QString::fromUtf8(row.fresh));
        }
        // The sheet was created without a parent, so each row deletes its own.
        delete sheet;
    }
}

// Stands in for the sync engine: syncNow is counted and the other calls finish without doing
// anything.
class CountingAutoSync final : public AutoSync {
public:
    QCoro::Task<> start() override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> wake() override { co_return; }
    QCoro::Task<> syncNow() override {
        ++syncs;
        co_return;
    }
    QCoro::Task<> notifyRemoved(Bytes) override { co_return; }
    int syncs = 0;
};

class RemovalPasswordTest : public CredentialTest {};

TEST_F(RemovalPasswordTest, StoresInTheMembershipRereadsTheFlagAndSyncs) {
    auto identity = std::make_shared<link::DeviceIdentity>();
    identity->signingKeyPair = backend.generateEd25519KeyPair();
    identity->exchangeKeyPair = backend.generateX25519KeyPair();
    identity->displayName = "Desk";
    auto membership = std::make_shared<MembershipService>(backend, VaultDao(*db), *repo, identity);
    membership->ensure();
    auto sync = std::make_shared<CountingAutoSync>();
    int invalidated = 0;
    RemovalPassword holder({.membership = [membership]() -> QCoro::Task<std::shared_ptr<MembershipService>> {
                                co_return std::shared_ptr<MembershipService>(membership);
                            },
                            .invalidateFlag = [&] { ++invalidated; },
                            .autoSync = sync});
    // No old password is passed, as none is set yet.
    runTask(holder.set("guard"));
    EXPECT_TRUE(membership->hasRemovalPassword());
    EXPECT_EQ(invalidated, 1);
    EXPECT_EQ(sync->syncs, 1);

    // A wrong old one changes nothing and is reported as such.
    EXPECT_THROW(runTask(holder.set("", std::string("wrong"))), RemovalPasswordMismatch);
    EXPECT_TRUE(membership->hasRemovalPassword());
    // Still 1 from the first set: the mismatch is thrown without the flag being invalidated.
    EXPECT_EQ(invalidated, 1);
    // An empty new password clears the stored one, provided the old one is right.
    runTask(holder.set("", std::string("guard")));
    EXPECT_FALSE(membership->hasRemovalPassword());
}

}  // namespace
}  // namespace ostrel::test
