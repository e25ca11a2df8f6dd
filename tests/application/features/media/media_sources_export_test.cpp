/*
 * Exercises PlatformMediaSource (choosing, capturing and deleting media files) and the naming and
 * writing of exported attachments. Tasks are driven to their end by runTask, and a file dialog is
 * answered by a timer, so a test queues its answer before it starts the call that opens the
 * dialog. Type and name rules are checked as tables of inputs and expected values, while picking,
 * deleting and exporting work on real files in a fixture's folder. Both fixtures make sure of a Qt
 * application before the test body runs.
 */
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "application/data/media/media_stream_server.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_export.h"
#include "application/features/media/platform_media_source.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/application/features/media/silent_media_source.h"
#include "tests/support/qt/run_task.h"

namespace ostrel {
namespace {

using domain::MediaKind;
using test::runTask;

// Answers the file dialog of that name, once it is up, with `path` (or cancels).
void answerDialog(const char* name, std::optional<std::string> path) {
    // The zero timeout fires once the event loop turns, which lets the answer be queued before the
    // dialog exists. There is no second try: if no matching dialog is visible by then, the loop
    // falls through to the failure below.
    QTimer::singleShot(0, [name, path] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // The visibility check passes over a closed dialog of the same name that has not been
            // destroyed yet, which matters when one test opens two in a row.
            if (!dialog || dialog->objectName() != name || !dialog->isVisible()) continue;
            if (!path) {
                QMetaObject::invokeMethod(dialog, "reject");
                return;
            }
            // The file has to be selected first, because accepting takes the current selection.
            // accept() is protected in QFileDialog, so it is invoked by name through the
            // meta-object.
            dialog->selectFile(QString::fromStdString(*path));
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        ADD_FAILURE() << "no dialog " << name;
    });
}

// The kind chooses the set of known extensions, and the extension is matched without regard to
// case. Unknown or absent extensions fall back by kind: image/jpeg, video/mp4, audio/mp4 or
// application/octet-stream. So "report.pdf" picked as an image is image/jpeg, and "/home/me/pdf"
// has no extension at all.
TEST(MediaSourceTest, MimeForFollowsTheFieldsTable) {
    const std::tuple<MediaKind, const char*, const char*> cases[] = {
        {MediaKind::image, "Photo.PNG", "image/png"},
        {MediaKind::image, "scan.jpeg", "image/jpeg"},
        {MediaKind::image, "a.gif", "image/gif"},
        {MediaKind::image, "a.webp", "image/webp"},
        {MediaKind::image, "a.heic", "image/heic"},
        {MediaKind::image, "report.pdf", "image/jpeg"},
        {MediaKind::image, "no-dot", "image/jpeg"},
        {MediaKind::video, "clip.MOV", "video/quicktime"},
        {MediaKind::video, "clip.webm", "video/webm"},
        {MediaKind::video, "clip.mkv", "video/mp4"},
        {MediaKind::audio, "song.mp3", "audio/mpeg"},
        {MediaKind::audio, "song.wav", "audio/wav"},
        {MediaKind::audio, "song.ogg", "audio/mp4"},
        {MediaKind::file, "notes.MD", "text/plain"},
        {MediaKind::file, "a.txt", "text/plain"},
        {MediaKind::file, "a.text", "text/plain"},
        {MediaKind::file, "a.log", "text/plain"},
        {MediaKind::file, "a.csv", "text/csv"},
        {MediaKind::file, "a.json", "application/json"},
        {MediaKind::file, "a.pdf", "application/pdf"},
        {MediaKind::file, "a.doc", "application/msword"},
        {MediaKind::file, "report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {MediaKind::file, "a.zip", "application/zip"},
        {MediaKind::file, "archive.tar.gz", "application/octet-stream"},
        {MediaKind::file, "/home/me/pdf", "application/octet-stream"},
    };
    for (const auto& [kind, path, mime] : cases) EXPECT_EQ(PlatformMediaSource::mimeFor(kind, path), mime) << path;
}

class PlatformMediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }
    test::TempDir m_dir;
};

// The type comes from the name, not the content: plain text in "Photo.PNG" is reported as
// image/png. The original must survive the pick, since removing it is a separate step,
// deleteOriginal.
TEST_F(PlatformMediaSourceTest, PickReadsTheChosenFileAndLeavesIt) {
    PlatformMediaSource source;
    const std::string path = (m_dir / "Photo.PNG").string();
    { std::ofstream(path) << "not really a png"; }
    answerDialog(PlatformMediaSource::kDialogName, path);
    const auto picked = runTask(source.pick(MediaKind::image));
    ASSERT_TRUE(picked);
    EXPECT_EQ(toText(picked->bytes), "not really a png");
    EXPECT_EQ(picked->mime, "image/png");
    EXPECT_EQ(picked->originalPath, path);
    EXPECT_TRUE(std::filesystem::exists(path));

    // A cancelled dialog gives an empty result rather than an error.
    answerDialog(PlatformMediaSource::kDialogName, std::nullopt);
    EXPECT_FALSE(runTask(source.pick(MediaKind::file)));
}

TEST_F(PlatformMediaSourceTest, CaptureFollowsTheRecorderAndDeleteOriginalReports) {
    PlatformMediaSource none;
    PlatformMediaSource recording([]() -> QCoro::Task<bool> { co_return true; });
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception travels through the task instead of leaving the call itself.
    PlatformMediaSource failing([]() -> QCoro::Task<bool> {
        throw std::runtime_error("no microphone");
        co_return true;
    });
    for (MediaKind kind : {MediaKind::image, MediaKind::video, MediaKind::file}) {
        EXPECT_FALSE(runTask(recording.canCapture(kind)));
        EXPECT_FALSE(runTask(recording.capture(kind)));
    }
    // Only audio asks the recorder probe. A missing probe and one that throws both count as no,
    // without the exception reaching the caller.
    EXPECT_TRUE(runTask(recording.canCapture(MediaKind::audio)));
    EXPECT_FALSE(runTask(none.canCapture(MediaKind::audio)));
    EXPECT_FALSE(runTask(failing.canCapture(MediaKind::audio)));
    // Even with a working recorder this source captures nothing itself; canCapture only reports
    // that recording is possible.
    EXPECT_FALSE(runTask(recording.capture(MediaKind::audio)));

    const std::string path = (m_dir / "original").string();
    { std::ofstream(path) << "x"; }
    EXPECT_TRUE(runTask(none.deleteOriginal(path)));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The file is already gone, so the second deletion reports false.
    EXPECT_FALSE(runTask(none.deleteOriginal(path)));
}

// Names are trimmed, and each byte outside the accepted set becomes an underscore, so the two
// UTF-8 bytes of an accented letter give two. A name that already holds a dot gains no extension:
// "../../etc/passwd" becomes ".._.._etc_passwd", with no separator left and no ".txt". A blank
// name is replaced by one built from the type.
TEST(MediaExportNamesTest, ExportNameTable) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"0123456789abcdef0123456789abcdef", "audio/mp4", "0123456789abcdef0123456789abcdef.m4a"},
        {"0123456789abcdef0123456789abcdef", "image/jpeg", "0123456789abcdef0123456789abcdef.jpg"},
        {"abc", "application/zip", "abc"},
        {"abc", "application/msword", "abc"},
        {"abc", "application/octet-stream", "abc"},
        {"   ", "image/png", "ostrel-image.png"},
        {"", "video/webm", "ostrel-video.webm"},
        {"", "audio/wav", "ostrel-audio.wav"},
        {"", "application/pdf", "ostrel-document.pdf"},
        {"", "text/csv", "ostrel-file.csv"},
        {"", "application/x-thing", "ostrel-file"},
        {"my file (1)", "application/zip", "my file _1_"},
        {" my file (1).tar.gz ", "image/png", "my file _1_.tar.gz"},
        {"r\xc3\xa9sum\xc3\xa9", "text/plain", "r__sum__.txt"},
        {"../../etc/passwd", "text/plain", ".._.._etc_passwd"},
    };
    for (const auto& [name, mime, expected] : cases) {
        MediaAttachment media;
        media.fileName = name;
        media.mime = mime;
        EXPECT_EQ(MediaExportNames::exportName(media), expected) << name << " " << mime;
    }
    // Unlike file extensions in mimeFor, the type is matched exactly, so "IMAGE/PNG" yields no
    // extension.
    const std::pair<const char*, const char*> exts[] = {
        {"image/png", ".png"},     {"image/gif", ".gif"},      {"image/webp", ".webp"},  {"image/heic", ".heic"},
        {"image/jpeg", ".jpg"},    {"video/quicktime", ".mov"}, {"video/webm", ".webm"}, {"video/mp4", ".mp4"},
        {"audio/mpeg", ".mp3"},    {"audio/wav", ".wav"},      {"audio/mp4", ".m4a"},    {"application/pdf", ".pdf"},
        {"text/plain", ".txt"},    {"text/csv", ".csv"},       {"application/json", ".json"}, {"IMAGE/PNG", ""}};
    for (const auto& [mime, ext] : exts) EXPECT_EQ(MediaExportNames::extForMime(mime), ext) << mime;
}

class MediaExportTest : public ::testing::Test, protected test::MediaFixture {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    test::SilentMediaSource m_source;
    MediaStreamServer m_server{backend};
    // The lookup finds no open node for any id, so this attacher has no key to read a stored
    // attachment with. It keeps references to the members above, which therefore have to be
    // declared before it.
    MediaAttacher m_attacher{repository, m_server, m_source, [](const std::string&) { return nullptr; }};
    std::vector<QString> m_messages;
    MediaExport::ShowMessage m_show = [this](const QString& text, int ms) {
        EXPECT_EQ(ms, 4000);
        m_messages.push_back(text);
    };
};

// The first call has no bytes and must read through the attacher, which fails; the second passes
// empty bytes, which count as unreadable too. No dialog answer is queued, so both must finish
// without asking for a target.
TEST_F(MediaExportTest, NothingReadableShowsTheMessageAndWritesNothing) {
    MediaAttachment media;
    media.id = "0123456789abcdef0123456789abcdef";
    media.nodeId = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    media.mime = "image/png";
    EXPECT_FALSE(runTask(MediaExport::exportMedia(nullptr, m_show, m_attacher, media)));
    EXPECT_FALSE(runTask(MediaExport::exportMedia(nullptr, m_show, m_attacher, media, Bytes{})));
    EXPECT_EQ(m_messages, (std::vector<QString>(2, "Could not read that file to export.")));
}

// The bytes are handed over directly, so the export succeeds although the attacher can open
// nothing.
TEST_F(MediaExportTest, WritesThePlaintextStraightToTheChosenFile) {
    MediaAttachment media;
    media.fileName = "0123456789abcdef0123456789abcdef";
    media.mime = "audio/mp4";
    const std::string target = (dir / "voice.m4a").string();
    answerDialog(MediaExport::kDialogName, target);
    const auto written = runTask(MediaExport::exportMedia(nullptr, m_show, m_attacher, media, toBytes("hello")));
    EXPECT_EQ(written, target);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "hello");
    // The exported file is plaintext, so its mode must be exactly owner read and write (0600),
    // whatever the umask.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(m_messages.empty());

    answerDialog(MediaExport::kDialogName, std::nullopt);
    EXPECT_FALSE(runTask(MediaExport::exportMedia(nullptr, m_show, m_attacher, media, toBytes("again"))));
}

}  // namespace
}  // namespace ostrel
