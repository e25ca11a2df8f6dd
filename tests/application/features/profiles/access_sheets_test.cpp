/*
 * Tests two sheets about access to items: one has a switch per profile for a single item, the
 * other lists what is shared with one profile. Their data comes from fixed lists which a test
 * overwrites and then announces with changed(), and the sheet's rows or notice must follow.
 * Changes travel the other way, from a switch or button through ProfilesManager to the fake
 * repository, where they end up as recorded lines. They finish asynchronously, so the tests wait
 * for a condition before checking the result.
 */
#include "application/features/profiles/view/access_sheets.h"

#include "application/features/profiles/controller/profile_lists.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QCheckBox>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::WidgetDriver;
using Rows = std::vector<std::pair<QString, bool>>;

// Both getters return public fields, so a test sets the data directly and must emit changed()
// before it expects the sheet to follow. The second value of a LoadedList is the error text, which
// the sheet shows as its notice.
class FixedAccessLists : public ItemAccessLists {
public:
    LoadedList<Profile> profiles() override { return profileList; }
    LoadedList<Profile> access() override { return accessList; }
    LoadedList<Profile> profileList{false, std::nullopt, {}};
    LoadedList<Profile> accessList{false, std::nullopt, {}};
};

class FixedSharedItems : public SharedItemsList {
public:
    LoadedList<SharedItem> items() override { return list; }
    LoadedList<SharedItem> list{false, std::nullopt, {}};
};

const Profile kMaster{.id = "m", .name = "Master", .iconId = "shield", .isMaster = true};
const Profile kKid{.id = "kid", .name = "Kid"};
const Profile kGran{.id = "gran", .name = "Gran"};

class AccessSheetTest : public ::testing::Test {
protected:
    AccessSheetTest() {
        test::qtApp();
        manager = std::make_shared<ProfilesManager>(services);
        // Gran is in the access list and Kid is not, so the sheet starts with Kid off and Gran on.
        lists->profileList.items = {kMaster, kKid, kGran};
        lists->accessList.items = {kGran};
    }
    std::shared_ptr<test::FakeProfilesServices> services = std::make_shared<test::FakeProfilesServices>();
    std::shared_ptr<ProfilesManager> manager;
    FixedAccessLists* lists = new FixedAccessLists;
};

// The master never gets a row; a switch is on while its profile can open the item.
TEST_F(AccessSheetTest, OneSwitchPerOtherProfile) {
    ItemAccessSheet sheet(manager, lists, "Passport", "n1");
    EXPECT_EQ(sheet.rows(), (Rows{{"Kid", false}, {"Gran", true}}));

    lists->profileList.items = {kMaster};
    emit lists->changed();
    EXPECT_TRUE(sheet.rows().empty());
    EXPECT_EQ(sheet.notice(), ItemAccessSheet::kNoProfiles);

    // The profile list still holds just the master here, so this also shows that a load error wins
    // over the kNoProfiles notice.
    lists->accessList = {false, QString("the vault is gone"), {}};
    emit lists->changed();
    EXPECT_EQ(sheet.notice(), "the vault is gone");
}

// Each switch runs its own change; a failure clears its row's progress and is shown.
TEST_F(AccessSheetTest, FlipsGrantAndRevokeAndSaysWhenOneFails) {
    ItemAccessSheet sheet(manager, lists, "Passport", "n1");
    WidgetDriver::show(sheet, QSize(420, 400));
    // Both changes are started before either is awaited, so two rows can be in progress at once.
    // The calls are then expected in the order of the toggles.
    sheet.toggle("kid", true);
    sheet.toggle("gran", false);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !sheet.inProgress("kid") && !sheet.inProgress("gran"); }));
    EXPECT_EQ(services->fake->calls,
              (std::vector<std::string>{"shareNodes n1 kid", "revokeNodeFromProfile n1 gran"}));
    EXPECT_TRUE(sheet.notice().isEmpty());

    // From here the fake throws "the disk is full" for shareNodes, and the sheet puts that text
    // after its own kChangeFailed prefix.
    services->fake->failing = "shareNodes";
    QCheckBox* kidSwitch = nullptr;
    for (QCheckBox* box : WidgetDriver::all<QCheckBox>(&sheet))
        if (box->accessibleName() == "Kid") kidSwitch = box;
    ASSERT_NE(kidSwitch, nullptr);
    kidSwitch->click();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !sheet.notice().isEmpty(); }));
    EXPECT_FALSE(sheet.inProgress("kid"));
    EXPECT_EQ(sheet.notice(), ItemAccessSheet::kChangeFailed + "the disk is full");
    // Rows follow the access list, which still holds Gran alone, so the failed switch for Kid
    // reads as off again.
    EXPECT_EQ(sheet.rows(), (Rows{{"Kid", false}, {"Gran", true}}));
}

TEST(SharedItemsSheet, ListsWithPathsAndRevokes) {
    test::qtApp();
    auto services = std::make_shared<test::FakeProfilesServices>();
    auto manager = std::make_shared<ProfilesManager>(services);
    auto* items = new FixedSharedItems;
    items->list.items = {{"n1", "Passport", crypto::NodeType::secret, "Family › Papers"},
                         {"n2", "Wi-Fi", crypto::NodeType::secret, ""}};
    SharedItemsSheet sheet(manager, items, kKid);
    const std::vector<std::pair<QString, QString>> rows = {{"Passport", "Family › Papers"}, {"Wi-Fi", ""}};
    EXPECT_EQ(sheet.rows(), rows);

    WidgetDriver::show(sheet, QSize(420, 400));
    // The button is found by a name that includes the item's, so the second row is the one
    // revoked. The recorded "n2 kid" joins that row's id with the profile the sheet was opened
    // for.
    WidgetDriver::click(WidgetDriver::button(&sheet, "Revoke Wi-Fi"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !services->fake->calls.empty(); }));
    EXPECT_EQ(services->fake->calls, std::vector<std::string>{"revokeNodeFromProfile n2 kid"});

    items->list.items.clear();
    emit items->changed();
    EXPECT_EQ(sheet.notice(), SharedItemsSheet::kNothingShared);
}

}  // namespace
}  // namespace ostrel
