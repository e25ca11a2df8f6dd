/*
 * Tests what ProfileDrops does when a dragged tree row lands on a profile tab or in a profile's
 * folder. Each test starts a drag on a TabDragNotifier, runs the handler to its end, and compares
 * the repository calls, refreshes and messages logged by the fakes. The source and target decide
 * between sharing, moving into the own vault and doing nothing, and the preset answer decides
 * between copy, move and cancel. Whatever the outcome, the drag has to be over afterwards.
 */
#include "application/features/profiles/controller/profile_drops.h"

#include "application/features/profiles/controller/profile_tab_state.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/support/qt/run_task.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;
using Id = std::optional<std::string>;
// No profile id means the person's own vault, both as the source and as the target of a drop.
constexpr auto kMine = std::nullopt;

// One drop and all it should leave behind. The lists are compared in order, and empty ones mean
// that the drop must do nothing at all.
struct DropCase {
    const char* name;
    Id source;
    Id target;
    std::string folderId;
    std::optional<Transfer> answer;
    bool master;
    Lines calls;
    Lines refreshes;
    std::vector<QString> messages;
};

// The refreshes that close each drop that changed something, after those for the profiles and the
// node involved.
const Lines kSettle = {"profileChips", "reloadOwnTree"};

// The first list is taken by value, so it can be extended without touching the caller's, and
// kSettle stays unchanged between cases.
Lines plus(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Which repository calls, refreshes and message each drop makes, by where the row came
// from, where it went and what the person answered.
TEST(ProfileDrops, RoutesEachDrop) {
    test::ensureQtApplication();
    // Copy and move make the same first write; a move then also revokes the node from the source
    // profile. For "between profiles into a folder, moved" that is shareIntoFolder n1 f2 gran,
    // then revokeNodeFromProfile n1 kid, so the source loses the item only after the target has
    // it. From the own vault onto a profile there is no question: the answer is empty and the row
    // is shared all the same, and folder f9 plays no part in the call.
    const std::vector<DropCase> cases = {
        {"onto its own tab", "kid", "kid", "", Transfer::copy, true, {}, {}, {}},
        {"my vault onto my vault", kMine, kMine, "", Transfer::copy, true, {}, {}, {}},
        {"my vault onto a profile, without a question", kMine, "kid", "f9", std::nullopt, true,
         {"shareNodes n1 kid"},
         plus({"masterProfileView kid", "sharedItems kid", "nodeAccess n1"}, kSettle),
         {"Shared into the profile."}},
        {"a profile onto my vault, copied", "kid", kMine, "", Transfer::copy, true,
         {"reparent n1 home"},
         plus({"masterProfileView kid", "nodeAccess n1"}, kSettle),
         {"Copied to your vault."}},
        {"a profile onto my vault, moved", "kid", kMine, "", Transfer::move, true,
         {"reparent n1 home", "revokeNodeFromProfile n1 kid"},
         plus({"masterProfileView kid", "nodeAccess n1"}, kSettle),
         {"Moved to your vault."}},
        {"a profile onto my vault, dismissed", "kid", kMine, "", std::nullopt, true, {}, {}, {}},
        {"between profiles onto a tab, copied", "kid", "gran", "", Transfer::copy, true,
         {"shareNodes n1 gran"},
         plus({"masterProfileView gran", "masterProfileView kid", "sharedItems gran", "sharedItems kid",
               "nodeAccess n1"},
              kSettle),
         {"Copied to Gran."}},
        {"between profiles into a folder, moved", "kid", "gran", "f2", Transfer::move, true,
         {"shareIntoFolder n1 f2 gran", "revokeNodeFromProfile n1 kid"},
         plus({"masterProfileView gran", "masterProfileView kid", "sharedItems gran", "sharedItems kid",
               "nodeAccess n1"},
              kSettle),
         {"Moved to Gran."}},
        {"to a profile nobody lists", "kid", "ghost", "", Transfer::move, true,
         {"shareNodes n1 ghost", "revokeNodeFromProfile n1 kid"},
         plus({"masterProfileView ghost", "masterProfileView kid", "sharedItems ghost", "sharedItems kid",
               "nodeAccess n1"},
              kSettle),
         {"Moved to the profile."}},
        {"between profiles, cancelled", "kid", "gran", "", std::nullopt, true, {}, {}, {}},
        {"by a profile session", kMine, "kid", "", Transfer::copy, false, {}, {}, {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<test::FakeProfilesServices>();
        // Replaces the master session that the fake starts with. With a profile's session the last
        // case must make no call, refresh or message.
        services->current = test::sessionOf(c.master);
        // These names end up in the messages, as in "Copied to Gran.". The id ghost is left out on
        // purpose, which gives the general "Moved to the profile."
        services->profiles = {Profile{.id = "gran", .name = "Gran"}, Profile{.id = "kid", .name = "Kid"}};
        auto drag = std::make_shared<TabDragNotifier>();
        drag->begin(c.source);
        ProfileDrops drops(services, drag);
        auto ui = std::make_shared<test::FakeDropQuestions>();
        ui->answer = c.answer;
        test::runTask(drops.handleTabDrop(ui, "n1", c.source, c.target, c.folderId));
        // Checked for the cancelled and ignored drops too, because a drag left open would keep
        // tabs accepting rows.
        EXPECT_FALSE(drag->state().has_value());
        EXPECT_EQ(services->fake->calls, c.calls);
        EXPECT_EQ(services->refreshes, c.refreshes);
        EXPECT_EQ(ui->messages, c.messages);
    }
}

// A drop whose screen went away before the question is dropped silently; a failing
// write shows nothing and refreshes nothing, and the drag is over either way.
TEST(ProfileDrops, EndsQuietlyWhenGoneOrFailing) {
    test::ensureQtApplication();
    auto services = std::make_shared<test::FakeProfilesServices>();
    auto drag = std::make_shared<TabDragNotifier>();
    ProfileDrops drops(services, drag);
    auto gone = std::make_shared<test::FakeDropQuestions>();
    gone->shown = false;
    // If the question were asked, this answer would lead to a reparent and a revoke. The empty
    // logs therefore show that the handler stopped before asking.
    gone->answer = Transfer::move;
    drag->begin("kid");
    test::runTask(drops.handleTabDrop(gone, "n1", "kid", std::nullopt));
    EXPECT_TRUE(gone->asked.empty());
    EXPECT_TRUE(services->fake->calls.empty());

    services->fake->failing = "shareNodes";
    auto ui = std::make_shared<test::FakeDropQuestions>();
    drag->begin(std::nullopt);
    // The handler lets the repository's exception through to its caller, but it has to end the
    // drag on the way out.
    EXPECT_THROW(test::runTask(drops.handleTabDrop(ui, "n1", std::nullopt, "kid")), std::runtime_error);
    EXPECT_FALSE(drag->state().has_value());
    // The same services served the first drop, so this also shows that the abandoned drop
    // refreshed nothing.
    EXPECT_TRUE(services->refreshes.empty());
    EXPECT_TRUE(ui->messages.empty());
}

// Only a row from "My vault" dropped into a profile's tree is shared into the folder.
TEST(ProfileDrops, SharesIntoAFolderOnlyFromTheOwnVault) {
    test::ensureQtApplication();
    auto services = std::make_shared<test::FakeProfilesServices>();
    auto drag = std::make_shared<TabDragNotifier>();
    ProfileDrops drops(services, drag);
    auto ui = std::make_shared<test::FakeDropQuestions>();

    // The two handler calls in this test are identical and differ only in the drag begun before
    // them, so the row's origin is taken from the notifier. A drag from gran ends without sharing.
    drag->begin("gran");
    test::runTask(drops.handleFolderShare(ui, "f2", "n1", "kid"));
    EXPECT_FALSE(drag->state().has_value());
    EXPECT_TRUE(services->fake->calls.empty());

    drag->begin(std::nullopt);
    test::runTask(drops.handleFolderShare(ui, "f2", "n1", "kid"));
    EXPECT_EQ(services->fake->calls, Lines{"shareIntoFolder n1 f2 kid"});
    // Unlike a drop from the own vault onto a tab, a share into a folder does not refresh
    // "sharedItems kid".
    EXPECT_EQ(services->refreshes, plus({"masterProfileView kid", "nodeAccess n1"}, kSettle));
    EXPECT_EQ(ui->messages, std::vector<QString>{"Shared into the profile."});
}

}  // namespace
}  // namespace ostrel
