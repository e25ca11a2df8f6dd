// An opened secret with a picture, a PDF and a voice note, shown where a person sees it:
// in the vault's list on the whole program's window at 1280 by 720, scrolled to its end,
// in the light and the dark theme. Its last actions stand clear of the floating "Add
// item" button; pictures are saved when OSTREL_SCREENSHOTS names a folder.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QPushButton>

#include "application/app/providers/media_attacher_provider.h"
#include "application/app/providers/providers.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/media/media_preview.h"
#include "application/features/media/pdf_thumbnail.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/shell/settings/settings.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/features/vault/vault_screen_fixture.h"
#include "tests/support/qt/sight.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using domain::KeyTypes;
using domain::SecretField;
using namespace std::chrono_literals;

// Swaps the media source for a scripted one, so pick() can feed prepared bytes through the real
// attacher. The temp dir gives the voice note a place to be made.
class VaultMediaDetailsScreenshots : public VaultScreenFixture {
protected:
    // No size goes to the base; SetUp opens the screen itself, once the override is in place.
    VaultMediaDetailsScreenshots() : VaultScreenFixture(std::nullopt) {}

    void SetUp() override {
        VaultScreenFixture::SetUp();
        // Set before the screen opens, so whatever reads the provider from then on gets this
        // source. The lambda holds its own share of the pointer, and each read returns the one
        // object whose `next` pick() fills.
        container.overrideWith(mediaSourceProvider, [source = source](ProviderRef&) { return source; });
        ASSERT_TRUE(openVaultScreen(kWideWindow));
    }

    // Stores `bytes` as the field's attachment, as a file picked for it.
    MediaAttachment pick(MediaAttacher& attacher, const std::string& nodeId, const std::string& field, Bytes bytes,
                         const std::string& mime) {
        // Filled just before the import and cleared right after it, so a later import cannot pick
        // up the same bytes.
        source->next = CapturedMedia{std::move(bytes), mime, std::nullopt};
        auto never = []() -> QCoro::Task<bool> { co_return false; };
        auto result = runTask(attacher.import(never, field, domain::MediaKind::file, nodeId));
        source->next.reset();
        EXPECT_TRUE(result.has_value());
        // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed
        // import is recorded above and an empty attachment returned instead of reading an empty
        // result.
        return result ? result->attachment : MediaAttachment{};
    }

    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    TempDir dir;
};

TEST_F(VaultMediaDetailsScreenshots, AnOpenedSecretScrolledToItsEndInBothThemes) {
    // The wait below needs a drawn PDF page; without this skip it would run its full 15 seconds
    // and fail.
    if (!PdfThumbnail::rendersPages()) GTEST_SKIP() << "this build renders no PDF pages";
    for (const char* name : {"Bank", "Email", "Insurance", "Passport scans", "Wi-Fi"})
        create(name, home(), crypto::NodeType::secret);
    const std::string id = create("Travel documents", home(), crypto::NodeType::secret);
    runTask(tree->openAll());
    const std::shared_ptr<MediaAttacher> attacher = runTask(container.future(mediaAttacherProvider));
    const MediaAttachment picture = pick(*attacher, id, "f0", smallPng(), "image/png");
    const MediaAttachment policy = pick(*attacher, id, "f1", headedA4Pdf(), "application/pdf");
    const auto voice = runTask(attacher->attachBytes(voiceNote(dir.path()), "f2", id, Bytes{20, 80, 200, 255, 120, 60}));
    ASSERT_TRUE(voice.has_value());
    // The attachments were stored under f0, f1 and f2, and the secret's fields must carry the same
    // ids with the matching attachment ids. The detail rows are later looked up by those field ids
    // too.
    runTask(tree->edits().updateSecret(id, home(), "Travel documents", "Scans for the border",
                                       {SecretField("f0", KeyTypes::byId("image"), "", "Passport", picture.id),
                                        SecretField("f1", KeyTypes::byId("file"), "", "Insurance", policy.id),
                                        SecretField("f2", KeyTypes::byId("audio"), "", "Voice note", voice->attachment.id),
                                        SecretField("f3", KeyTypes::byId("email"), "me@example.com")}));
    // Runs after the edit, so the row looked up and toggled next comes from the tree with the new
    // fields.
    runTask(tree->openAll());
    std::optional<TreeRow> row = rowNamed("Travel documents");
    ASSERT_TRUE(row);
    runTask(tree->toggle(*row));

    QWidget* details = nullptr;
    // Captures `details` by reference, so it follows each new value the wait below assigns. It
    // gives null while no details are open; "f0" looks for the child named "detail-f0".
    auto media = [&](const char* field) {
        return details ? details->findChild<MediaDetailRow*>(QStringLiteral("detail-") + QString::fromUtf8(field))
                       : nullptr;
    };
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        // Read anew on each poll, as the details may not be built yet. The loop proves all three
        // rows exist before the lines after it dereference them.
        details = screen->treeList()->detailsOf(home(), id);
        for (const char* field : {"f0", "f1", "f2"})
            if (!media(field) || !media(field)->loaded()) return false;
        auto* page = media("f1")->findChild<PdfThumbnail*>();
        return page && !page->picture().isNull() && media("f0")->preview() &&
               !media("f0")->preview()->picture().isNull();
    }, 15s));
    ASSERT_NE(media("f2")->player(), nullptr);
    // An error ends the wait as well as a player, so a machine that cannot play the note still
    // passes.
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return media("f2")->player()->player() || media("f2")->player()->error(); }, 15s));

    const std::shared_ptr<Settings> settings = container.read(settingsProvider);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        runTask(settings->setThemeMode(dark ? "dark" : "light"));
        // Lets the new theme's layout settle first; the scroll maximum read next could otherwise
        // belong to the old one.
        WidgetDriver::pump(100ms);
        QScrollBar* bar = view()->verticalScrollBar();
        bar->setValue(bar->maximum());
        WidgetDriver::pump(100ms);
        // The end of the secret shows whole: the voice note and the actions under it, none
        // of it under "Add item".
        const QRect list(view()->viewport()->mapTo(app.get(), QPoint(0, 0)), view()->viewport()->size());
        const QPushButton* add = screen->addButton();
        // All rectangles here are mapped to the program's window, since they can only be compared
        // in one coordinate system.
        const QRect button(add->mapTo(app.get(), QPoint(0, 0)), add->size());
        EXPECT_FALSE(list.intersects(button));
        for (const QString& action : {QStringLiteral("Delete"), QStringLiteral("History"), QStringLiteral("Edit")}) {
            // Searched inside the details only, so a button with the same label elsewhere does not
            // count.
            QAbstractButton* shown = WidgetDriver::button(details, action);
            ASSERT_NE(shown, nullptr) << action.toStdString();
            const QRect at(shown->mapTo(app.get(), QPoint(0, 0)), shown->size());
            // The whole button must lie in the viewport; one cut off at the edge fails.
            EXPECT_TRUE(list.contains(at)) << action.toStdString();
            EXPECT_FALSE(at.intersects(button)) << action.toStdString();
        }
        const QRect voiceRow(media("f2")->mapTo(app.get(), QPoint(0, 0)), media("f2")->size());
        EXPECT_TRUE(list.contains(voiceRow));
        lookAt(*app, QStringLiteral("vault-secret-media-end") + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")),
               {.backdrop = false});
    }
}

}  // namespace
}  // namespace ostrel::test
