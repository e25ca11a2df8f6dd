/*
 * Shows a secret with picture, audio and file fields in the details view and follows its rows from
 * lookup to preview or player. The fixture attaches real encrypted files first, then writes fields
 * that name them, along with fields whose file has not arrived, was not included or was never
 * chosen; details() builds the view over these and waits for the media rows to load. From there
 * the tests report sync progress, turn masking on and off, delete through the viewer and watch the
 * picture fly into it. The last test checks the blur by itself.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_not_included.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/hero_flight.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/media/media_preview.h"
#include "application/features/media/media_viewer.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "application/theme/desktop_appearance.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/features/secret/secret_media_fixture.h"
#include "tests/application/features/support/themes.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using domain::MediaKind;
using domain::SecretField;
using namespace std::chrono_literals;

// Makes a one-colour PNG with a white dot at every fourth pixel of the middle row. The dots give
// the picture something sharp: a plain ground would look the same blurred, and a masked preview
// could not be told from a shown one.
Bytes png(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    for (int x = 0; x < size.width(); x += 4) image.setPixelColor(x, size.height() / 2, Qt::white);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(out.begin(), out.end());
}

// A secret over a real vault whose picture field holds a real attachment: stored
// encrypted in a media folder by the program's attacher, which takes node keys from the
// tree, as it does in the program.
class SecretDetailsMediaTest : public SecretMediaTest {
protected:
    void SetUp() override {
        SecretMediaTest::SetUp();
        // Motion is reduced unless a test asks for it, so a viewer opens without a flight over it.
        // The setting belongs to the whole process and is handed back in TearDown.
        DesktopAppearance::instance().overrideReducedMotion(true);
        item = add("Passport", NodeType::secret, home);
        // The new secret has to be open in the tree before anything is attached to it, since its
        // key comes from there.
        runTask(tree->reload());
        runTask(tree->openAll());
        picture = attach("f1", png({90, 60}, QColor(150, 190, 225)), "image/png");
        // Filler bytes, not real audio: the tests look for the player, not for sound.
        voice = attach("f2", Bytes(4000, 0x11), "audio/mp4");
        // The fields differ in what stands behind them: f1 and f2 have their file, f3 names an id
        // nothing is stored under, f4 names none, f5 is marked as shared without its file.
        runTask(tree->edits().updateSecret(item.id, home.id, "Passport", std::nullopt,
                                   {SecretField("f0", KeyTypes::byId("password"), "hunter2"),
                                    SecretField("f1", KeyTypes::byId("image"), "", std::nullopt, picture.id),
                                    SecretField("f2", KeyTypes::byId("audio"), "", std::nullopt, voice.id),
                                    SecretField("f3", KeyTypes::byId("image"), "", "Scan", std::string(32, 'e')),
                                    SecretField("f4", KeyTypes::byId("file"), ""),
                                    // Shared here without its file: nothing is on its way.
                                    SecretField("f5", KeyTypes::byId("image"), "", std::nullopt, kMediaNotIncluded)}));
        runTask(tree->openAll());
    }
    void TearDown() override {
        DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
        SecretMediaTest::TearDown();
    }

    MediaAttachment attach(const std::string& field, Bytes bytes, const std::string& mime) {
        return SecretMediaTest::attach(item.id, field, std::move(bytes), mime);
    }

    // Builds the view as a child of root, which owns it, and returns when its media rows have
    // finished their lookup. A masked view hides contents until they are shown by hand. A test
    // that reports sync progress passes the status object in and keeps its own hold on it.
    SecretDetailsView* details(bool masked, std::shared_ptr<MediaSyncStatus> mediaSync = nullptr) {
        SecretScreenServices services = screenServices();
        services.mediaSync = std::move(mediaSync);
        auto* view = new SecretDetailsView({item.id, home.id, tree.get(), services, masked, true, nullptr, {}},
                                           root);
        view->resize(600, 900);
        view->show();
        // On a fresh machine the first media row also starts the sound system, which took
        // longer than the usual two seconds there.
        WidgetDriver::waitUntil(
            [&] {
                for (auto* row : view->findChildren<MediaDetailRow*>()) {
                    if (!row->loaded()) return false;
                }
                return true;
            },
            std::chrono::seconds(10));
        return view;
    }
    static MediaDetailRow* row(QWidget* view, const char* fieldId) {
        return view->findChild<MediaDetailRow*>(QStringLiteral("detail-") + QString::fromUtf8(fieldId));
    }
    QCoro::Task<void> openRow(MediaDetailRow* shown) { co_await shown->open(); }

    OpenNode item;
    MediaAttachment picture;
    MediaAttachment voice;
};

TEST_F(SecretDetailsMediaTest, EachMediaFieldShowsItsAttachmentOrWhyNot) {
    SecretDetailsView* view = details(false);
    MediaDetailRow* image = row(view, "f1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->attachment(), picture);
    ASSERT_NE(image->preview(), nullptr);
    // The preview widget is there first; its picture may be decoded later.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !image->preview()->picture().isNull(); }));
    EXPECT_FALSE(image->preview()->hiddenContent());
    EXPECT_NE(button(image, "Export a copy"), nullptr);
    EXPECT_EQ(button(image, "Show"), nullptr);

    MediaDetailRow* audio = row(view, "f2");
    ASSERT_NE(audio, nullptr);
    EXPECT_NE(audio->player(), nullptr);
    EXPECT_EQ(audio->preview(), nullptr);

    // f3 names an attachment that is unknown here, which reads as not synced yet.
    EXPECT_EQ(row(view, "f3")->statusText(), QStringLiteral("Image") + MediaDetailRow::kNotSynced);
    EXPECT_EQ(row(view, "f4")->statusText(), QString::fromUtf8(MediaDetailRow::kNoFile));
    EXPECT_EQ(row(view, "f5")->statusText(), QStringLiteral("Image") + MediaDetailRow::kNotIncluded);
    // No file will come, so the row must not wait for a sync report.
    EXPECT_FALSE(row(view, "f5")->awaitsSync());
    EXPECT_EQ(view->findChild<QWidget*>("detail-f0")->findChild<QLabel*>("value")->text(), "hunter2");
}

TEST_F(SecretDetailsMediaTest, AWaitingAttachmentShowsOnceSyncHasStoredItsFile) {
    // The scan another device attached: its field names it, its file is not here yet.
    const MediaAttachment arrived = attach("f3", png({60, 40}, QColor(200, 80, 80)), "image/png");
    // The encrypted bytes are kept before the attachment is removed, so that they can be put back
    // later as a sync would.
    const Bytes ciphertext = files.readCiphertext(arrived.fileName);
    repository.remove(arrived);
    runTask(tree->edits().updateSecret(item.id, home.id, "Passport", std::nullopt,
                               {SecretField("f3", KeyTypes::byId("image"), "", "Scan", arrived.id)}));
    runTask(tree->openAll());
    auto mediaSync = std::make_shared<MediaSyncStatus>();
    SecretDetailsView* view = details(false, mediaSync);
    MediaDetailRow* scan = row(view, "f3");
    ASSERT_TRUE(scan->awaitsSync());
    int lookups = 0;
    // Connected after the first lookup, so the count covers only lookups caused by sync reports.
    QObject::connect(scan, &MediaDetailRow::settled, [&] { ++lookups; });

    // While a file comes in, rows are not looked up on every report; the exchange stores
    // the row with the blob's last chunk.
    mediaSync->set({.bytesReceived = 100, .bytesToReceive = arrived.byteLength, .label = "image/png"});
    // From here both file and row are in place, yet the next report still speaks of a file on its
    // way, so the row must not look.
    files.appendCiphertext(arrived.fileName, ciphertext);
    repository.importSyncedMedia(arrived);
    mediaSync->set({.bytesReceived = 200, .bytesToReceive = arrived.byteLength, .label = "image/png"});
    // Gives an unwanted lookup time to show itself; a count of zero read at once would prove
    // little.
    WidgetDriver::pump(50ms);
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(scan->awaitsSync());
    // The blob is done: the waiting row finds its attachment; rows that hold theirs stay.
    mediaSync->set({.bytesReceived = arrived.byteLength, .bytesToReceive = arrived.byteLength});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return scan->attachment().has_value(); }));
    EXPECT_EQ(scan->attachment()->id, arrived.id);
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return scan->preview() && !scan->preview()->picture().isNull(); }));
}

TEST_F(SecretDetailsMediaTest, MaskedAttachmentsAreBlurredOrHiddenUntilShown) {
    SecretDetailsView* view = details(true);
    MediaDetailRow* image = row(view, "f1");
    MediaPreview* preview = image->preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->hiddenContent());
    // The blurred picture may come later than the widget, and the test needs it before it grabs
    // what is drawn.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !preview->blurred().isNull(); }));
    // The sharp picture is drawn only once shown.
    const QImage drawnHidden = preview->grab().toImage();
    click(image, "Show");
    WidgetDriver::waitUntil([&] { return !preview->picture().isNull(); });
    EXPECT_EQ(image->preview(), preview);  // shown without reading or decoding again
    EXPECT_FALSE(preview->hiddenContent());
    EXPECT_NE(preview->grab().toImage(), drawnHidden);
    EXPECT_TRUE(view->revealed("f1"));

    MediaDetailRow* audio = row(view, "f2");
    // A recording has no blurred form: while masked, the row has a placeholder and no player.
    EXPECT_EQ(audio->player(), nullptr);
    EXPECT_NE(audio->findChild<QWidget*>("audioHidden"), nullptr);
    click(audio, "Show");
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return audio->player() != nullptr; }));

    // Turning the preference on again hides every attachment, those shown by hand too.
    view->setMasked(false);
    view->setMasked(true);
    // The row is looked up by name each time, because changing the mask may replace the row
    // widgets.
    WidgetDriver::waitUntil([&] { return row(view, "f1") && row(view, "f1")->loaded(); });
    EXPECT_TRUE(row(view, "f1")->preview()->hiddenContent());
    EXPECT_EQ(row(view, "f2")->player(), nullptr);
}

TEST_F(SecretDetailsMediaTest, TheViewersDeleteAsksOnceAndOnlyYesDeletes) {
    SecretDetailsView* view = details(false);
    MediaDetailRow* image = row(view, "f1");
    ASSERT_NE(image->preview(), nullptr);

    QTest::mouseClick(image->preview(), Qt::LeftButton);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return top<MediaViewer>() != nullptr; }));
    click(top<MediaViewer>(), "Delete");
    answerQuestion(false);
    WidgetDriver::pump(20ms);
    // Saying no still closes the viewer, but the attachment stays as it was.
    EXPECT_EQ(top<MediaViewer>(), nullptr);
    EXPECT_EQ(attacher->forField(item.id, "f1"), picture);

    QTest::mouseClick(image->preview(), Qt::LeftButton);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return top<MediaViewer>() != nullptr; }));
    click(top<MediaViewer>(), "Delete");
    answerQuestion(true);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !attacher->forField(item.id, "f1"); }));
    EXPECT_FALSE(std::filesystem::exists(dir / "media" / picture.fileName));
    // The field stays and names no file any more.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        // The payload is read anew on each try, because the field may be rewritten later than the
        // attachment goes. In it, i is a field's id and m names its file.
        const crypto::NodePayload payload = storedPayload(item.id);
        for (const auto& field : payload.fields) {
            if (field.value("i", "") == "f1") return !field.contains("m");
        }
        // A missing field fails too: the field itself must survive.
        return false;
    }));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] {
        MediaDetailRow* now = row(view, "f1");
        return now && now->statusText() == QString::fromUtf8(MediaDetailRow::kNoFile);
    }));
}

TEST_F(SecretDetailsMediaTest, ThePictureFliesIntoTheViewerUnlessMotionIsReduced) {
    SecretDetailsView* view = details(false);
    MediaDetailRow* image = row(view, "f1");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !image->preview()->picture().isNull(); }));
    // The preview's place in window coordinates, which is where the flight has to start.
    const QRect tile(image->preview()->mapTo(image->window(), QPoint(0, 0)), image->preview()->size());

    QTest::mouseClick(image->preview(), Qt::LeftButton);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return top<MediaViewer>() != nullptr; }));
    // Motion is still reduced from SetUp, so no flight is made.
    EXPECT_EQ(root->window()->findChild<HeroFlight*>(), nullptr);
    navigator->pop();
    WidgetDriver::pump(20ms);

    // Motion is switched on for the second opening; TearDown clears the override.
    DesktopAppearance::instance().overrideReducedMotion(false);
    QTest::mouseClick(image->preview(), Qt::LeftButton);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return top<MediaViewer>() != nullptr; }));
    HeroFlight* flight = root->window()->findChild<HeroFlight*>();
    ASSERT_NE(flight, nullptr);
    EXPECT_EQ(flight->from(), tile);
    // The landing place is empty until the viewer knows where its picture goes, so it is waited
    // for.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !flight->to().isEmpty(); }));
    const QWidget* content = top<MediaViewer>()->content();
    // The target need only lie inside the viewer's content, not fill it.
    EXPECT_TRUE(QRect(content->mapTo(content->window(), QPoint(0, 0)), content->size()).contains(flight->to()));
    // It lands and goes.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return root->window()->findChild<HeroFlight*>() == nullptr; }));
}

TEST_F(SecretDetailsMediaTest, AsAPersonSeesItMaskedAndShown) {
    SecretDetailsView* view = details(true);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !row(view, "f1")->preview()->blurred().isNull(); }));
    lookInBothThemes(*host, "secret-details-media-masked", {.backdrop = false});
    click(row(view, "f1"), "Show");
    click(row(view, "f2"), "Show");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return row(view, "f2")->player() != nullptr; }));
    lookInBothThemes(*host, "secret-details-media-shown", {.backdrop = false});
}

TEST(MediaPreviewBlur, SpreadsAPointAndKeepsAnEvenGround) {
    QImage ground(80, 60, QImage::Format_ARGB32_Premultiplied);
    ground.fill(QColor(40, 80, 120));
    const QImage even = blurredImage(ground, 6);
    // The corners keep the exact colour, so the blur brings in nothing from beyond the edge, which
    // would change them.
    EXPECT_EQ(even.pixelColor(0, 0), QColor(40, 80, 120));
    EXPECT_EQ(even.pixelColor(79, 59), QColor(40, 80, 120));

    QImage point(81, 81, QImage::Format_ARGB32_Premultiplied);
    point.fill(Qt::black);
    point.setPixelColor(40, 40, Qt::white);
    const QImage spread = blurredImage(point, 6);
    // White starts at 255; spread out, less than 20 is left in the middle, and six pixels away
    // there is less again.
    EXPECT_LT(spread.pixelColor(40, 40).red(), 20);
    EXPECT_GT(spread.pixelColor(40, 40).red(), spread.pixelColor(46, 40).red());
    // The corner is 40 pixels off in both directions, too far for the blur to reach.
    EXPECT_EQ(spread.pixelColor(0, 0).red(), 0);
    EXPECT_EQ(spread.size(), point.size());
}

}  // namespace
}  // namespace ostrel::test
