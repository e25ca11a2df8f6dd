// Real clients of the stream server: ffprobe and ffmpeg read attachments made by ffmpeg
// through their stream URLs, over loopback, seeking with byte ranges where the container
// asks for it (the index of these files is written at their end).

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <fstream>

#include <gtest/gtest.h>

#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/features/media/media_attacher.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/application/features/media/run_program.h"
#include "tests/application/features/media/silent_media_source.h"
#include "tests/support/qt/run_task.h"

namespace ostrel {
namespace {

using test::Ran;
using test::run;
using test::runTask;

// Generates a media file with ffmpeg, stores it under the node's key, then compares what ffprobe
// and ffmpeg report for the original and for its stream URL.
class RealPlayerTest : public ::testing::Test, protected test::MediaFixture {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        // A fatal failure in SetUp keeps the test body from running, so a missing tool gives this
        // one message.
        ASSERT_FALSE(QStandardPaths::findExecutable("ffmpeg").isEmpty()) << "scripts/setup installs ffmpeg";
        addNode(kNode);
        m_node->id = kNode;
        m_node->key = newKey();
    }

    // The output path goes last because ffmpeg applies options to the file that follows them. The
    // exit code is checked with EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    std::string make(const QStringList& arguments, const std::string& name) {
        const std::string path = (dir / name).string();
        QStringList all{"-v", "error", "-y"};
        all << arguments << QString::fromStdString(path);
        const Ran made = run("ffmpeg", all);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }

    static Bytes slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The csv writer with p=0 leaves out the section name, so the output is the bare number and
    // can be compared as text.
    static std::string duration(const std::string& input) {
        return run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                               QString::fromStdString(input)})
            .out;
    }

    // A digest of every decoded frame of every stream.
    static Ran decoded(const std::string& input) {
        // Without "-map 0" ffmpeg would choose one stream of each type; the final "-" sends the
        // digest to standard output.
        return run("ffmpeg", {"-v", "error", "-i", QString::fromStdString(input), "-map", "0", "-f", "framemd5", "-"});
    }

    void expectPlaysThroughTheServer(const std::string& original, const std::string& mime) {
        const MediaAttachment media = runTask(repository.attach(kNode, "f1", mime, m_node->key, slurp(original)));
        const auto url = runTask(attacher.streamUrl(media));
        ASSERT_TRUE(url);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        ASSERT_EQ(url->rfind("http://127.0.0.1:", 0), 0u);

        const std::string expectedDuration = duration(original);
        // Two failed probes would both print nothing and compare equal, so the reference must not
        // be empty.
        ASSERT_FALSE(expectedDuration.empty());
        EXPECT_EQ(duration(*url), expectedDuration);
        const Ran local = decoded(original);
        const Ran streamed = decoded(*url);
        ASSERT_EQ(local.exitCode, 0) << local.err;
        EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
        // Guards the comparison below against passing on two nearly empty listings.
        EXPECT_GT(local.out.size(), 200u);
        EXPECT_EQ(streamed.out, local.out);
        attacher.stopStreaming(*url);
    }

    static constexpr const char* kNode = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    std::shared_ptr<OpenNode> m_node = std::make_shared<OpenNode>();
    MediaStreamServer server{backend};
    test::SilentMediaSource source;
    // The lambda reads m_node at each call, so it sees the id and key that SetUp fills in after
    // the attacher is built.
    MediaAttacher attacher{repository, server, source, [this](const std::string& id) {
                               return id == kNode ? std::shared_ptr<const OpenNode>(m_node) : nullptr;
                           }};
};

TEST_F(RealPlayerTest, FfmpegDecodesAVoiceNoteThroughItsStreamUrl) {
    const std::string voice =
        make({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac", "-b:a", "64k"}, "voice.m4a");
    expectPlaysThroughTheServer(voice, "audio/mp4");
}

// Two generated inputs, a picture and a tone, share one container, so both streams have to
// survive. Three seconds at 25 frames a second make about 75 pictures to compare, besides the
// audio frames.
TEST_F(RealPlayerTest, FfmpegDecodesAVideoWithSoundThroughItsStreamUrl) {
    const std::string video = make({"-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-f", "lavfi",
                                    "-i", "sine=frequency=220:duration=3", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac",
                                    "-shortest"},
                                   "clip.mp4");
    expectPlaysThroughTheServer(video, "video/mp4");
}

}  // namespace
}  // namespace ostrel
