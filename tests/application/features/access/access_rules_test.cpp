/*
 * Covers the choices made when an unlock code is added or removed, and the two widgets that ask
 * for the code. The first two tests call plain functions with hand-made profiles and compare
 * operations, counts, wording and order; they need no Qt application. The last two drive a code
 * sheet and a password dialog as a user would, by entering codes, typing and clicking, and read
 * back titles, errors and whether an answer was given. In both widgets a new code must be given
 * twice the same, while an existing one is asked for once.
 */
#include "application/features/access/controller/access_rules.h"
#include "application/features/access/view/code_entry_sheet.h"
#include "application/features/access/view/password_dialog.h"
#include "application/shared/obscured_field.h"
#include "application/shared/pin_pad.h"
#include "application/shared/secret_ui.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::WidgetDriver;

// Only the kind and the form differ between entries, so the counts below can come from nothing
// else.
CredEntry entry(const std::string& kind, const std::string& form) { return CredEntry{"m", "i", kind, form, "", 0}; }

TEST(AccessRules, TheOperationForEachSectionProfileAndChoice) {
    const InputForm pin = inputFormOf("pin");
    const InputForm password = inputFormOf("password");
    struct Case {
        bool duress;
        bool own;
        std::optional<DuressMode> mode;
        // Points at the two locals above, which outlive the table and the loop that reads it.
        const InputForm* form;
        AddPlan expected;
    };
    // Outside the duress rows the label is the bare form title or noun; in them it starts with the
    // profile's name, even for the own profile. With no mode chosen for another profile, the
    // result is still delete-all.
    const Case cases[] = {
        {false, true, std::nullopt, &password, {AddOperation::addUnlockMethod, "Password"}},
        {false, false, std::nullopt, &pin, {AddOperation::addMethodTo, "PIN"}},
        {true, true, DuressMode::deleteAll, &pin, {AddOperation::addDeleteAllCredential, "Kid · delete-all PIN"}},
        {true, true, DuressMode::decoy, &password, {AddOperation::addDecoyCredential, "Kid · decoy password"}},
        {true, false, std::nullopt, &pin, {AddOperation::addDuressMethodTo, "Kid · delete-all PIN"}},
        // Another profile's duress code is always delete-all, whatever was chosen.
        {true, false, DuressMode::decoy, &password, {AddOperation::addDuressMethodTo, "Kid · delete-all password"}},
    };
    for (const Case& c : cases) {
        // The label is printed on failure because it is what tells the rows of the table apart.
        EXPECT_EQ(planAdd(c.duress, c.own, c.mode, "Kid", *c.form), c.expected) << c.expected.label;
    }
    // Unknown forms read as passwords; patterns keep their words.
    EXPECT_EQ(inputFormOf("retina").title, "Passwords");
    EXPECT_EQ(inputFormOf("pattern").noun, "pattern");
    EXPECT_EQ(inputFormOf("pattern").kind, crypto::MethodKind::pattern);
}

TEST(AccessRules, CountsSectionsAndRemoval) {
    // Two entries have the form "password" without both being of that kind, and two have an empty
    // form, so counting must look at kind and form together: "pin" with no form still counts as a
    // PIN.
    ProfileCredentials kid{Profile{.id = "k", .name = "Kid"},
                           {entry("password", "password"), entry("decoy", "password"), entry("duress", "pin"),
                            entry("pin", ""), entry("biometric", "")}};
    EXPECT_EQ(methodCount(kid, false, "password"), 2);  // the decoy password counts here
    EXPECT_EQ(methodCount(kid, false, "pin"), 1);
    // This is the "duress" entry with the form "pin"; the plain PIN counted above stays out of the
    // duress section.
    EXPECT_EQ(methodCount(kid, true, "pin"), 1);
    EXPECT_EQ(methodCount(kid, true, "password"), 0);
    // The subtitle counts the whole list, duress and biometric entries included: 2 passwords, 2
    // PINs and 1 biometric make 5.
    EXPECT_EQ(methodsSubtitle(kid), "5 unlock methods");
    EXPECT_EQ(methodsSubtitle(ProfileCredentials{Profile{}, {entry("password", "")}}), "1 unlock methods");

    // Only the last password outside the duress section is held back. A single PIN, or a single
    // duress password, may go, and with a count of 0 there is nothing to offer.
    EXPECT_FALSE(offersRemove(1, false, "password"));
    EXPECT_TRUE(offersRemove(2, false, "password"));
    EXPECT_TRUE(offersRemove(1, false, "pin"));
    EXPECT_TRUE(offersRemove(1, true, "password"));
    EXPECT_FALSE(offersRemove(0, true, "pin"));

    EXPECT_EQ(removeMessage(RemoveOutcome::removed, "PIN"), "Removed.");
    EXPECT_EQ(removeMessage(RemoveOutcome::notFound, "PIN"), "No such PIN in this list — nothing was removed.");
    EXPECT_EQ(removeMessage(RemoveOutcome::signedInWith, "password"),
              "You can't remove the password you are signed in with.");
    EXPECT_EQ(removeMessage(RemoveOutcome::lastAccessPassword, "password"),
              "This is the last password — add another first.");

    // The own profiles first: the master's in a master session, all in a profile session.
    const ProfileCredentials master{Profile{.id = "m", .name = "Master", .isMaster = true}, {}};
    // The kid is passed in first and must come out second. The flag beside each profile tells
    // whether it counts as the session's own.
    const auto ordered = orderProfiles({kid, master}, true);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].first.profile.id, "m");
    EXPECT_TRUE(ordered[0].second);
    EXPECT_FALSE(ordered[1].second);
    EXPECT_TRUE(orderProfiles({kid}, false)[0].second);
}

TEST(CodeEntrySheet, AMismatchStartsOverAndShortCodesAreIgnored) {
    test::qtApp();
    SheetHost host(new QWidget);
    WidgetDriver::show(host, QSize(480, 720));
    auto* sheet = new CodeEntrySheet(crypto::MethodKind::pin, true);
    host.present(sheet, &host);
    EXPECT_EQ(sheet->title(), "Choose a new PIN");
    // Three digits are too few to be kept as the first code, so the title and the step stay as
    // they were.
    sheet->take("123");
    EXPECT_FALSE(sheet->holdsFirstCode());
    sheet->take("1234");
    EXPECT_EQ(sheet->title(), "Enter it once more");
    // The pad must be empty for the repeat, or the second code would be added to the digits of the
    // first.
    EXPECT_EQ(sheet->pinPad()->enteredLength(), 0);
    sheet->take("4321");
    EXPECT_EQ(sheet->title(), "Choose a new PIN");
    EXPECT_EQ(snackText(sheet), CodeEntrySheet::kMismatch);
    EXPECT_FALSE(sheet->isAnswered());
    // The mismatch dropped the first code as well, so it takes two matching entries from here to
    // answer.
    sheet->take("1234");
    sheet->take("1234");
    EXPECT_TRUE(sheet->isAnswered());

    // With false the sheet asks for an existing code, so a single entry answers it and there is no
    // repeat.
    auto* pattern = new CodeEntrySheet(crypto::MethodKind::pattern, false);
    host.present(pattern, &host);
    EXPECT_EQ(pattern->title(), "Enter the pattern");
    EXPECT_NE(pattern->patternLock(), nullptr);
    pattern->take("0124");
    EXPECT_TRUE(pattern->isAnswered());
}

TEST(PasswordDialog, AddingAsksTwiceAndRemovingOnce) {
    test::qtApp();
    PasswordDialog adding(true, "password");
    WidgetDriver::show(adding, QSize(420, 320));
    WidgetDriver::click(adding.actionButton());  // empty: nothing
    EXPECT_FALSE(adding.isAnswered());
    QTest::keyClicks(adding.field()->lineEdit(), " secret ");
    // Differs from the first entry only in the case of the last letter, which is enough to be a
    // mismatch.
    QTest::keyClicks(adding.confirmation()->lineEdit(), " secreT ");
    QTest::keyClick(adding.field()->lineEdit(), Qt::Key_Return);  // Enter in the first field does not submit
    EXPECT_TRUE(adding.error().isEmpty());
    QTest::keyClick(adding.confirmation()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(adding.error(), PasswordDialog::kMismatch);
    EXPECT_FALSE(adding.isAnswered());
    // setText replaces the mistyped text, where more key clicks would have been added to the end
    // of it.
    adding.confirmation()->lineEdit()->setText(" secret ");
    WidgetDriver::click(adding.actionButton());
    EXPECT_TRUE(adding.isAnswered());

    PasswordDialog removing(false, "password");
    WidgetDriver::show(removing, QSize(420, 320));
    EXPECT_EQ(removing.confirmation(), nullptr);
    EXPECT_EQ(removing.actionButton()->text(), "Remove");
    // One letter is accepted here. As there is no second field, Enter in this one submits.
    QTest::keyClicks(removing.field()->lineEdit(), "x");
    QTest::keyClick(removing.field()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(removing.isAnswered());
}

}  // namespace
}  // namespace ostrel
