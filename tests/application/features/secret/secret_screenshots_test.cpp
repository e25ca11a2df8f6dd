// The secret screens as a person sees them, in both themes: every text readable, and
// pictures saved when OSTREL_SCREENSHOTS names a folder.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "application/core/async/detach.h"
#include "application/features/archive/view/archive_model.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/features/search/controller/vault_search.h"
#include "application/features/search/view/search_sheet.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/secret/view/generator_sheet.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/secret/view/secret_history_screen.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/secret/secret_screen_fixture.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/fake_timers.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using domain::SecretField;
using namespace std::chrono_literals;

// One set of options for every picture here, since look() is the only place that passes it on.
const LookFor kPage{.backdrop = false};

// Puts one secret with four fields into the fixture's vault, so that each test has something real
// to edit, show, search for or delete.
class SecretScreenshots : public SecretScreenTest {
protected:
    void SetUp() override {
        SecretScreenTest::SetUp();
        // The tree is reloaded and opened after add() and before the edit, so that updateSecret()
        // works on a tree that was loaded with the new node in it.
        item = add("Travel card", NodeType::secret, home);
        runTask(tree->reload());
        runTask(tree->openAll());
        runTask(tree->edits().updateSecret(item.id, home.id, "Travel card", "The one for abroad",
                                   {SecretField("f0", KeyTypes::byId("card_number"), "4111111111111111"),
                                    SecretField("f1", KeyTypes::byId("password"), "correct-horse-42"),
                                    SecretField("f2", KeyTypes::byId("email"), "me@example.com"),
                                    SecretField("f3", KeyTypes::byId("image"), "")}));
    }
    // The event loop runs for 50 ms first, so that pending layout and page changes are done. The
    // whole host is pictured, not just the page, which is how an open sheet gets into the picture.
    void look(const QString& name) {
        WidgetDriver::pump(50ms);
        lookInBothThemes(*host, name, kPage);
    }
    // The secret the screens are opened on, a child of home. Its id is set in SetUp(), before any
    // test body runs.
    OpenNode item;
};

// Covers a new secret first and then a stored one, each in an editor of its own.
TEST_F(SecretScreenshots, Editor) {
    SecretEditor* editor = openEditor();
    look("secret-editor-empty");
    click(editor, "Add field");
    look("secret-editor-composer");
    // Takes the first editor off the navigator before another is pushed. The pointer is not used
    // again until it is reassigned below.
    navigator->pop();
    WidgetDriver::pump(10ms);

    editor = openEditor(item.id);
    // Adds two fields in the two ways the composer offers: PIN is picked as a ready name, Notes is
    // typed and saved.
    click(editor, "Add field");
    click(editor->composer(), "PIN");
    click(editor, "Add field");
    editor->composer()->nameField()->setText("Notes");
    click(editor->composer(), "Save this name");
    // Every value area: settled, editing, media.
    EXPECT_TRUE(editor->saveButton()->isVisible());
    // isVisible() stays true for a button that lies beyond the window's edge, so the button's top
    // left corner is also mapped into the host and must fall inside it.
    EXPECT_TRUE(host->rect().contains(editor->saveButton()->mapTo(host.get(), QPoint(0, 0))));
    look("secret-editor-fields");
}

TEST_F(SecretScreenshots, GeneratorAndDetails) {
    crypto::DefaultCryptoBackend backend;
    // Detached and not run to its end, because the test has to go on while the sheet is open.
    // sheet() then waits until it is on top.
    detach(root, showGeneratorSheet(root, backend, nullptr));
    GeneratorSheet* generator = sheet<GeneratorSheet>();
    ASSERT_NE(generator, nullptr);
    // The value is empty until the generator has produced one; a picture taken earlier could show
    // the sheet without a password.
    WidgetDriver::waitUntil([&] { return generator->value().has_value(); });
    look("secret-generator");
    // Closed and pumped away, since the next pictures take the whole host and would show the sheet
    // too.
    generator->dismiss();
    WidgetDriver::pump(10ms);

    // The guard gets timers built on a fake clock, and the details view gets the same clock. The
    // declarations follow that order because each object is built from the one before.
    FakeClock clock;
    FakeTimers timers(clock);
    ClipboardGuard guard(timers, nullptr);
    SecretScreenServices services = screenServices();
    services.clipboard = &guard;
    auto* details = new SecretDetailsView({item.id, home.id, tree.get(), services, true, true, &clock,
                                           [](const std::string&, const std::string&) {}},
                                          root);
    // The view is made directly as a child of root and no layout places it, so it needs a
    // rectangle. A child added to a visible parent also stays hidden until show().
    details->setGeometry(16, 16, 680, 420);
    details->show();
    look("secret-details-masked");
    details->setMasked(false);
    look("secret-details-revealed");
}

// Shows four screens in turn on one host, closing each before the next. The archive comes last
// because it needs a deleted secret.
TEST_F(SecretScreenshots, HistorySearchDeleteAndArchive) {
    auto* history = new SecretHistoryScreen({item.id, home.id, "Travel card", tree.get(), true, &wall});
    detach(root, navigator->push<bool>(history));
    history->expand(0);
    look("secret-history");
    navigator->pop();

    detach(root, showSearchSheet(root, tree.get()));
    SearchSheet* search = sheet<SearchSheet>();
    ASSERT_NE(search, nullptr);
    search->field()->setText("card");
    // Typing only starts the search. The picture waits for a hit, which "card" finds in "Travel
    // card".
    WidgetDriver::waitUntil([&] { return !search->search()->hits().empty(); });
    look("search-results");
    search->dismiss();
    WidgetDriver::pump(10ms);

    detach(root, showDeleteSheet(root, tree.get(), {item.id}, "Travel card"));
    DeleteSheet* deleting = sheet<DeleteSheet>();
    // The plan is null until it has been worked out, so the sheet is pictured only once it has
    // one.
    WidgetDriver::waitUntil([&] { return deleting->plan() != nullptr; });
    look("delete-sheet");
    deleting->dismiss();
    WidgetDriver::pump(10ms);

    // A second secret is deleted, again after a reload so that the tree knows it, and gives the
    // archive its row.
    const OpenNode old = add("Old router", NodeType::secret, home);
    runTask(tree->reload());
    runTask(tree->openAll());
    runTask(tree->edits().deleteEverywhere({old.id}));
    auto* archive = new ArchiveScreen(new ArchiveList(tree.get()), true);
    detach(root, navigator->push<bool>(archive));
    WidgetDriver::waitUntil([&] { return archive->model()->rowCount() > 0; });
    look("archive");
}

// The archive (longer than the window) and the generator in a window of the program's
// own size.
TEST_F(SecretScreenshots, ArchiveAndGeneratorAtTheWindowSize) {
    // The new size is set before the pages open, so that they are laid out for it from the start.
    host->resize(1280, 720);
    std::vector<std::string> old;
    for (int i = 0; i < 16; ++i) old.push_back(add("Old login " + std::to_string(i + 1), NodeType::secret, home).id);
    runTask(tree->reload());
    runTask(tree->openAll());
    runTask(tree->edits().deleteEverywhere(old));
    auto* archive = new ArchiveScreen(new ArchiveList(tree.get()), true);
    detach(root, navigator->push<bool>(archive));
    // Waits for all 16 rows and not just the first, because scrolling to the bottom of a
    // half-filled list would stop short of the real end.
    WidgetDriver::waitUntil([&] { return archive->model()->rowCount() == 16; });
    archive->listView()->scrollToBottom();
    look("archive-1280x720");
    navigator->pop();
    WidgetDriver::pump(10ms);

    crypto::DefaultCryptoBackend backend;
    detach(root, showGeneratorSheet(root, backend, nullptr));
    GeneratorSheet* generator = sheet<GeneratorSheet>();
    ASSERT_NE(generator, nullptr);
    WidgetDriver::waitUntil([&] { return generator->value().has_value(); });
    look("generator-1280x720");
    generator->dismiss();
    WidgetDriver::pump(10ms);
}

}  // namespace
}  // namespace ostrel::test
