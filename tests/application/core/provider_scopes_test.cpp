// Families, scopes, rebuilds on a holder's change and the widget-side watcher.

#include "application/core/holder_watch.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QObject>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace ostrel::provider_scopes_test {

using test::WidgetDriver;

// What a handle hands out: its name, the key it was built for and which build made it.
struct Service {
    std::string name;
    std::string key;
    int build = 0;
};

// A state holder as the shell has them: an object that says when its state changed.
class Holder : public QObject {
    Q_OBJECT

public:
    int state = 0;
    void set(int value) {
        state = value;
        emit changed();
    }

signals:
    void changed();
};

class ProviderScopesTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    std::shared_ptr<Service> make(const std::string& name, const std::string& key = {}) {
        return std::make_shared<Service>(Service{name, key, ++builds[name + key]});
    }

    std::map<std::string, int> builds;
    std::map<std::string, int> disposals;
};

TEST_F(ProviderScopesTest, AListenerClosedEarlierInTheSameRoundIsNotCalled) {
    // The second listener's owner is freed by the first listener of the same round, as a
    // page deleted at once would be; calling it then would touch freed memory.
    Provider<Service> handle("handle", ProviderLifetime::Kept, [&](ProviderRef&) { return make("handle"); });
    ProviderContainer container;
    struct Page {
        int* calls;
        ProviderSubscription subscription;
    };
    int secondCalls = 0;
    auto page = std::make_unique<Page>(Page{&secondCalls, {}});
    ProviderSubscription first = container.listen(handle, [&] { page.reset(); });
    Page* raw = page.get();
    page->subscription = container.listen(handle, [raw] { ++*raw->calls; });

    container.invalidate(handle);

    EXPECT_FALSE(page);
    EXPECT_EQ(secondCalls, 0);
    // A listener closing its own subscription while it runs is fine too.
    ProviderSubscription self;
    int selfCalls = 0;
    self = container.listen(handle, [&] {
        ++selfCalls;
        self.close();
    });
    container.invalidate(handle);
    container.invalidate(handle);
    EXPECT_EQ(selfCalls, 1);
}

TEST_F(ProviderScopesTest, FamiliesBuildOneInstancePerKeyAndDropUnheldMembers) {
    const ProviderFamily<Service, std::string> history("history", [&](ProviderRef& ref, const std::string& id) {
        ref.onDispose([&, id] { ++disposals[id]; });
        return make("history", id);
    });
    ProviderContainer container;

    struct Row {
        std::string key;
        int build;
    };
    for (const Row& row : {Row{"a", 1}, Row{"b", 1}, Row{"a", 1}}) {
        SCOPED_TRACE(row.key);
        auto member = container.read(history(row.key));
        EXPECT_EQ(member->key, row.key);
        EXPECT_EQ(member->build, row.build);
    }
    EXPECT_EQ(&history("a"), &history("a"));
    EXPECT_NE(&history("a"), &history("b"));

    // Held by a listener: kept; the others go on the next turn of the loop.
    auto held = container.listen(history("a"), [] {});
    WidgetDriver::pump();
    EXPECT_TRUE(container.isAlive(history("a")));
    EXPECT_FALSE(container.isAlive(history("b")));
    EXPECT_EQ(disposals, (std::map<std::string, int>{{"b", 1}}));
    held.close();
    WidgetDriver::pump();
    EXPECT_FALSE(container.isAlive(history("a")));
    EXPECT_EQ(disposals["a"], 1);
    EXPECT_EQ(container.read(history("a"))->build, 2);

    // A test replaces the whole family.
    ProviderContainer faked;
    faked.overrideWith(history, [&](ProviderRef&, const std::string& id) { return make("fake", id); });
    EXPECT_EQ(faked.read(history("c"))->name, "fake");
    EXPECT_EQ(faked.read(history("c"))->key, "c");
}

TEST_F(ProviderScopesTest, ScopesOverrideSomeHandlesAndFallBackToTheirParent) {
    Provider<Service> session("session", ProviderLifetime::Kept, [&](ProviderRef&) { return make("session"); });
    Provider<Service> tree("tree", ProviderLifetime::Kept, [&](ProviderRef& ref) {
        return make("tree", ref.watch(session)->name + " mine");
    });
    // Built from the tree: kept local in a tab, it sees that tab's tree.
    Provider<Service> search("search", ProviderLifetime::Kept, [&](ProviderRef& ref) {
        return make("search", ref.watch(tree)->key);
    });
    ProviderContainer root;
    auto tab = std::make_unique<ProviderContainer>(root);
    tab->overrideWith(tree, [&](ProviderRef& ref) { return make("tree", ref.watch(session)->name + " work"); });
    tab->keepLocal(search);

    struct Row {
        const char* what;
        ProviderContainer* scope;
        const Provider<Service>* handle;
        std::string key;
    };
    for (const Row& row : {Row{"root tree", &root, &tree, "session mine"},
                           Row{"tab tree", tab.get(), &tree, "session work"},
                           Row{"root search", &root, &search, "session mine"},
                           Row{"tab search", tab.get(), &search, "session work"}}) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.scope->read(*row.handle)->key, row.key);
    }
    // What the tab does not override is the parent's one instance.
    EXPECT_EQ(tab->read(session), root.read(session));
    EXPECT_EQ(builds["session"], 1);

    // A change in the parent reaches the tab's instances built from it.
    const auto tabTree = tab->read(tree);
    root.invalidate(session);
    EXPECT_NE(tab->read(tree), tabTree);
    EXPECT_EQ(tab->read(tree)->build, 2);  // the second "session work" tree

    // The tab goes; the parent keeps its own and can still be invalidated.
    tab.reset();
    root.invalidate(session);
    EXPECT_EQ(root.read(search)->key, "session mine");
}

TEST_F(ProviderScopesTest, AHandleWatchingAHoldersStateIsRebuiltOnEachChange) {
    Provider<Holder> session("session", ProviderLifetime::Kept, [](ProviderRef&) { return std::make_shared<Holder>(); });
    Provider<Service> tree("tree", ProviderLifetime::Kept, [&](ProviderRef& ref) {
        auto holder = ref.watchState(session);
        ref.onDispose([&] { ++disposals["tree"]; });
        return make("tree", std::to_string(holder->state));
    });
    ProviderContainer container;
    std::vector<std::string> seen;
    auto subscription = container.listen(tree, [&] { seen.push_back(container.read(tree)->key); });

    container.read(session)->set(1);  // the session opens
    container.read(session)->set(0);  // and closes
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(disposals["tree"], 2);

    // A discarded tree no longer follows the holder; the next read builds the current one.
    subscription.close();
    container.invalidate(tree);
    container.read(session)->set(5);
    EXPECT_EQ(builds["tree5"], 0);
    EXPECT_EQ(container.read(tree)->key, "5");
    EXPECT_EQ(disposals["tree"], 3);
}

TEST_F(ProviderScopesTest, TheWidgetWatcherFollowsTheHolderAndDiesWithItsWidget) {
    Provider<Holder> settings("settings", ProviderLifetime::AutoDispose,
                              [&](ProviderRef&) {
                                  ++builds["settings"];
                                  return std::make_shared<Holder>();
                              });
    ProviderContainer container;
    auto widget = std::make_unique<QWidget>();
    auto* watch = new HolderWatch<Holder>(container, settings, widget.get());
    int changes = 0;
    QObject::connect(watch, &HolderWatchBase::changed, [&] { ++changes; });

    const std::shared_ptr<Holder> first = watch->holder();
    first->set(1);
    EXPECT_EQ(changes, 1);

    // A rebuild (after a wipe, say) hands the watcher the new holder.
    container.invalidate(settings);
    EXPECT_NE(watch->holder(), first);
    EXPECT_EQ(changes, 2);
    first->set(2);  // the old one is no longer followed
    EXPECT_EQ(changes, 2);
    watch->holder()->set(3);
    EXPECT_EQ(changes, 3);

    // With the widget the watcher goes, and the handle it kept alive with it.
    widget.reset();
    WidgetDriver::pump();
    EXPECT_FALSE(container.isAlive(settings));
}

}  // namespace ostrel::provider_scopes_test

#include "provider_scopes_test.moc"
