// The voice recorder against a real audio input: a PulseAudio daemon of the test's own with
// a null sink fed a 440 Hz tone, whose monitor is remapped into the default source (the
// platform lists no monitors as inputs). The recording runs in a child run of this
// program, so that Qt Multimedia meets the daemon from its first look at the audio devices.

#include <QCoreApplication>
#include <QFile>

#include <filesystem>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/features/media/audio_console.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/qt_audio_recorder.h"
#include "application/features/media/vault_audio_recorder.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/support/qt/run_process.h"
#include "tests/application/features/media/silent_media_source.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
constexpr const char* kChildFlag = "OSTREL_RECORDING_CHILD";
constexpr const char* kNoSound = "the capture pipeline wrote no sound";

bool have(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// In the child: records two seconds of sound, stores the note as an attachment, and has ffprobe
// read it back through its stream URL.
TEST(RealRecordingChild, RecordsTwoSecondsOfAac) {
    if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs inside RealRecording";
    test::ensureQtApplication();
    test::MediaFixture store;
    VaultAudioRecorder recorder(std::make_unique<QtAudioRecorder>(), store.dir / "recordings");
    ASSERT_TRUE(test::runTask(recorder.canRecord())) << "no audio input";
    int levels = 0;
    QObject::connect(&recorder, &VaultAudioRecorder::level, [&levels](double) { ++levels; });
    ASSERT_TRUE(test::runTask(recorder.start()));
    // Now and then GStreamer's capture pipeline never passes a buffer on; the recorder builds
    // it again before its start ends, so sound flows here.
    if (!test::WidgetDriver::waitUntil([&] { return recorder.recorded() > 0ms; }, 60s)) {
        test::runTask(recorder.stopForReview());
        FAIL() << kNoSound;
    }
    // On a loaded machine the recorder's pipeline can take many seconds to write its first
    // sound: the two seconds count on the recorder's own clock, so a slow pipeline only
    // makes the test slower.
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return recorder.recorded() >= 2s && levels >= 2; }, 150s))
        << "recorded " << recorder.recorded().count() << " ms, " << levels << " levels from the input";
    const double recordedSeconds = std::chrono::duration<double>(recorder.recorded()).count();
    const auto file = test::runTask(recorder.stopForReview());
    ASSERT_TRUE(file);
    // The plaintext waiting for review is the owner's alone, whatever mode the capture
    // library would have given a file of its own.
    EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::optional<Bytes> bytes = test::runTask(recorder.readReview());
    ASSERT_TRUE(bytes && !bytes->empty());

    store.addNode("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto node = std::make_shared<OpenNode>();
    node->id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    node->key = store.newKey();
    MediaStreamServer server(store.backend);
    test::SilentMediaSource source;
    MediaAttacher attacher(store.repository, server, source, [node](const std::string&) { return node; });
    const auto stored = test::runTask(attacher.attachBytes(*bytes, "f1", node->id));
    ASSERT_TRUE(stored);
    test::runTask(recorder.discardReview());
    const auto url = test::runTask(attacher.streamUrl(stored->attachment));
    ASSERT_TRUE(url);
    const test::ProcessRun probe = test::runProcess("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                  "stream=codec_name,bit_rate:format=duration", "-of", "default=nw=1",
                                                  QString::fromStdString(*url)});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    // 96 kbit/s, as every voice note is recorded (the encoder's own default is 128).
    const auto rate = probe.out.find("bit_rate=");
    ASSERT_NE(rate, std::string::npos) << probe.out;
    const double bitRate = std::stod(probe.out.substr(rate + 9));
    EXPECT_GT(bitRate, 86000) << probe.out;
    EXPECT_LT(bitRate, 106000) << probe.out;
    const auto at = probe.out.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe.out;
    const double seconds = std::stod(probe.out.substr(at + 9));
    EXPECT_GE(seconds, 1.5) << probe.out;
    EXPECT_LE(seconds, recordedSeconds + 2.0) << probe.out;
}

// In the child, on a machine whose sound server is gone: the console says that no
// microphone was found, not that a permission was refused.
TEST(RealRecordingChild, WithoutAnInputTheConsoleSaysNoMicrophoneWasFound) {
    if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs inside RealRecording";
    test::ensureQtApplication();
    test::MediaFixture store;
    VaultAudioRecorder recorder(std::make_unique<QtAudioRecorder>(), store.dir / "recordings");
    AudioConsole console(&recorder, {});
    test::runTask(console.startRecording());
    EXPECT_EQ(console.message(), QString::fromUtf8(AudioConsole::kNoMicrophone));
    EXPECT_EQ(recorder.startFailure(), VaultAudioRecorder::StartFailure::noMicrophone);
}

TEST(RealRecording, WithoutAnyAudioInputTheConsoleSaysNoMicrophoneWasFound) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No sound server to reach, and none started on demand.
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("HOME", runtime.path());
    env.insert("PULSE_SERVER", "unix:" + runtime.path() + "/no-server");
    env.insert("PULSE_CLIENTCONFIG", runtime.path() + "/client.conf");
    QFile config(runtime.path() + "/client.conf");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("autospawn = no\n");
    config.close();
    env.insert("GST_REGISTRY_1_0", QCoreApplication::applicationDirPath() + "/gstreamer-registry.bin");
    env.insert(kChildFlag, "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RealRecordingChild.WithoutAnInputTheConsoleSaysNoMicrophoneWasFound"});
    child.waitForFinished(240000);
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(RealRecording, ATonePlayedIntoANullSinkIsRecordedAsAac) {
    for (const char* program : {"pulseaudio", "pactl", "gst-launch-1.0", "ffprobe"}) {
        ASSERT_TRUE(have(program)) << program << ": scripts/setup installs it";
    }
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("HOME", runtime.path());
    // GStreamer's plugin registry lives beside this program rather than under the private
    // home, where every run would scan all plugins again: many seconds on a loaded machine.
    env.insert("GST_REGISTRY_1_0", QCoreApplication::applicationDirPath() + "/gstreamer-registry.bin");
    auto inPulse = [&](const QString& program, const QStringList& arguments, std::string* out = nullptr) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        process.waitForFinished(20000);
        if (out) *out = process.readAllStandardOutput().toStdString();
        return process.exitCode();
    };
    ASSERT_EQ(inPulse("pulseaudio", {"--daemonize=yes", "--exit-idle-time=-1", "-n",
                                     "--load=module-native-protocol-unix",
                                     "--load=module-null-sink sink_name=vsink",
                                     "--load=module-remap-source master=vsink.monitor source_name=vmic",
                                     "--use-pid-file=yes"}),
              0);
    struct Stop {
        std::function<void()> run;
        ~Stop() { run(); }
    } stop{[&] { inPulse("pactl", {"exit"}); }};
    ASSERT_EQ(inPulse("pactl", {"set-default-sink", "vsink"}), 0);
    ASSERT_EQ(inPulse("pactl", {"set-default-source", "vmic"}), 0);

    QProcess tone;
    tone.setProcessEnvironment(env);
    tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "freq=440", "is-live=true", "!", "audioconvert", "!",
                                  "pulsesink", "device=vsink"});
    ASSERT_TRUE(tone.waitForStarted());
    // The tone plays (and the registry is written) before the recording starts.
    ASSERT_TRUE(test::WidgetDriver::waitUntil(
        [&] {
            std::string streams;
            return inPulse("pactl", {"list", "short", "sink-inputs"}, &streams) == 0 && !streams.empty();
        },
        300s))
        << "the tone never reached the sound server";

    QProcessEnvironment childEnv = env;
    childEnv.insert(kChildFlag, "1");
    childEnv.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(childEnv);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RealRecordingChild.RecordsTwoSecondsOfAac"});
    child.waitForFinished(240000);
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    const int exitCode = child.exitCode();
    tone.kill();
    tone.waitForFinished();
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace ostrel
