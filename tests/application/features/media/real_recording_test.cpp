// The voice recorder against a real audio input: a PulseAudio daemon of the test's own with
// a null sink fed a 440 Hz tone, whose monitor is remapped into the default source (the
// platform lists no monitors as inputs). The recording runs in a child run of this
// program, so that Qt Multimedia meets the daemon from its first look at the audio devices.

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <optional>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "application/app/providers/media_attacher_provider.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/features/media/audio_console.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/qt_audio_recorder.h"
#include "application/features/media/vault_audio_recorder.h"
#include "application/features/media/waveform.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "domain/keys/key_types.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/support/qt/run_process.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/features/media/silent_media_source.h"
#include "tests/application/features/vault/vault_screen_fixture.h"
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

// In the child: what the null sink's monitor hears, at 8 kHz mono, from start() to stop().
class SinkMonitor {
public:
    explicit SinkMonitor(std::filesystem::path file) : m_file(std::move(file)) {}
    ~SinkMonitor() { stop(); }

    void start() {
        m_parec.setStandardOutputFile(QString::fromStdString(m_file.string()));
        m_parec.start("parec", {"-d", "vsink.monitor", "--format=s16le", "--rate=8000", "--channels=1"});
        ASSERT_TRUE(m_parec.waitForStarted());
    }
    // The root mean square and the peak of the samples heard (silence gives 0 for both).
    std::pair<double, int> stop() {
        if (m_parec.state() != QProcess::NotRunning) {
            m_parec.terminate();
            m_parec.waitForFinished();
        }
        std::ifstream in(m_file, std::ios::binary);
        double squares = 0;
        std::size_t count = 0;
        int peak = 0;
        for (std::int16_t sample = 0; in.read(reinterpret_cast<char*>(&sample), sizeof sample); ++count) {
            squares += static_cast<double>(sample) * sample;
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        return {count == 0 ? 0.0 : std::sqrt(squares / static_cast<double>(count)), peak};
    }

private:
    std::filesystem::path m_file;
    QProcess m_parec;
};

// In the child: whether the sound server plays anything into the null sink now.
bool sinkHasInputs() {
    QProcess list;
    list.start("pactl", {"list", "short", "sink-inputs"});
    list.waitForFinished(20000);
    return !list.readAllStandardOutput().trimmed().isEmpty();
}

// In the child: the console records four seconds of a 440 Hz tone played into the sink,
// and is left in its review.
void recordToneFor4s(AudioConsole& console, VaultAudioRecorder& recorder) {
    QProcess tone;
    tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "freq=440", "is-live=true", "!", "audioconvert", "!",
                                  "pulsesink", "device=vsink"});
    ASSERT_TRUE(tone.waitForStarted());
    ASSERT_TRUE(test::WidgetDriver::waitUntil(sinkHasInputs, 300s)) << "the tone never reached the sound server";
    test::runTask(console.startRecording());
    ASSERT_EQ(console.phase(), AudioConsole::Phase::recording) << console.message().value_or("").toStdString();
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return recorder.recorded() >= 4s; }, 150s)) << kNoSound;
    test::runTask(console.stopRecording());
    tone.kill();
    tone.waitForFinished();
}

QToolButton* buttonNamed(QWidget& in, const QString& name) {
    for (QToolButton* button : in.findChildren<QToolButton*>()) {
        if (button->accessibleName() == name && button->isVisible()) return button;
    }
    return nullptr;
}

// A note heard through the sink: 8 kHz samples of a 440 Hz tone recorded as AAC play back
// with an RMS in the thousands; silence is 0.
constexpr double kHeardRms = 1000;
constexpr int kHeardPeak = 4000;

// In the child: a note recorded by the console with the program's own recorder (a tone
// played into the null sink, whose monitor is the input) is heard through the sink when
// the review plays it, and again when the player bar plays it from the vault; both clocks
// run to the note's end.
TEST(RealRecordingChild, ANoteItRecordedIsHeardInTheReviewAndFromThePlayerBar) {
    if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs inside RealRecording";
    test::ensureQtApplication();
    test::MediaFixture store;
    VaultAudioRecorder recorder(std::make_unique<QtAudioRecorder>(), store.dir / "recordings");
    store.addNode("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto node = std::make_shared<OpenNode>();
    node->id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    node->key = store.newKey();
    MediaStreamServer server(store.backend);
    test::SilentMediaSource source;
    auto attacher = std::make_shared<MediaAttacher>(store.repository, server, source,
                                                    [node](const std::string&) { return node; });
    std::optional<MediaAttachment> stored;
    AudioConsole console(&recorder, [&](Bytes recording, Bytes waveform) -> QCoro::Task<bool> {
        auto attaching = attacher->attachBytes(std::move(recording), "f1", node->id, std::move(waveform));
        const auto result = co_await std::move(attaching);
        if (result) stored = result->attachment;
        co_return result.has_value();
    });
    test::WidgetDriver::show(console, QSize(420, 200));

    ASSERT_NO_FATAL_FAILURE(recordToneFor4s(console, recorder));
    ASSERT_EQ(console.phase(), AudioConsole::Phase::review);
    // Only the player is heard from here on.
    ASSERT_TRUE(test::WidgetDriver::waitUntil([] { return !sinkHasInputs(); }, 30s));

    SinkMonitor review(store.dir / "review.raw");
    review.start();
    QMediaPlayer* reviewPlayer = console.reviewPlayer();
    ASSERT_NE(reviewPlayer, nullptr);
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return buttonNamed(console, "Play") != nullptr; }, 30s));
    QTest::mouseClick(buttonNamed(console, "Play"), Qt::LeftButton);
    ASSERT_TRUE(test::WidgetDriver::waitUntil(
        [&] { return reviewPlayer->mediaStatus() == QMediaPlayer::EndOfMedia; }, 60s))
        << "review at " << reviewPlayer->position() << " of " << reviewPlayer->duration() << " ms";
    const auto* reviewClock = console.findChild<QLabel*>(QStringLiteral("consoleClock"));
    ASSERT_NE(reviewClock, nullptr);
    const QString end = QString::fromStdString(formatClock(std::chrono::milliseconds(reviewPlayer->duration())));
    EXPECT_EQ(reviewClock->text(), end + " / " + end);
    const auto [reviewRms, reviewPeak] = review.stop();
    EXPECT_GT(reviewRms, kHeardRms) << "the review played silence (peak " << reviewPeak << ")";
    EXPECT_GT(reviewPeak, kHeardPeak);

    // Paused in the middle for a while, the review goes on from where it stood, heard.
    const auto press = [&](const char* name) {
        QToolButton* button = nullptr;
        EXPECT_TRUE(test::WidgetDriver::waitUntil([&] { return (button = buttonNamed(console, name)) != nullptr; }, 30s))
            << name;
        if (button) QTest::mouseClick(button, Qt::LeftButton);
    };
    test::WidgetDriver::pump(3s);  // listened to again after a moment
    press("Play");
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return reviewPlayer->position() >= 1500; }, 60s));
    press("Pause");
    ASSERT_TRUE(test::WidgetDriver::waitUntil(
        [&] { return reviewPlayer->playbackState() == QMediaPlayer::PausedState; }, 30s));
    // Waiting real time is the point: it is the sound server's time that passes.
    test::WidgetDriver::pump(8s);
    SinkMonitor resumed(store.dir / "resumed.raw");
    resumed.start();
    press("Play");
    ASSERT_TRUE(test::WidgetDriver::waitUntil(
        [&] { return reviewPlayer->mediaStatus() == QMediaPlayer::EndOfMedia; }, 60s));
    const auto [resumedRms, resumedPeak] = resumed.stop();
    EXPECT_GT(resumedRms, kHeardRms / 2) << "the review resumed in silence (peak " << resumedPeak << ")";
    EXPECT_GT(resumedPeak, kHeardPeak);

    test::runTask(console.keep());
    ASSERT_TRUE(stored) << console.message().value_or("").toStdString();
    AudioPlayerBar bar(attacher, *stored);
    test::WidgetDriver::show(bar, QSize(400, 80));
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return bar.player() || bar.error(); }, 60s));
    ASSERT_FALSE(bar.error()) << bar.error()->toStdString();
    SinkMonitor played(store.dir / "bar.raw");
    played.start();
    QTest::mouseClick(buttonNamed(bar, "Play"), Qt::LeftButton);
    QMediaPlayer* player = bar.player();
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return player->mediaStatus() == QMediaPlayer::EndOfMedia; }, 60s))
        << "the bar at " << player->position() << " of " << player->duration() << " ms";
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("playerClock"))->text().toStdString(),
              formatClock(std::chrono::milliseconds(player->duration())));
    const auto [barRms, barPeak] = played.stop();
    EXPECT_GT(barRms, kHeardRms) << "the player bar played silence (peak " << barPeak << ")";
    EXPECT_GT(barPeak, kHeardPeak);

    // A bar that has sat loaded while a person reads the page: its player's stream at the
    // sound server has long been corked when Play is pressed.
    AudioPlayerBar later(attacher, *stored);
    test::WidgetDriver::show(later, QSize(400, 80));
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return later.player() || later.error(); }, 60s));
    ASSERT_FALSE(later.error()) << later.error()->toStdString();
    test::WidgetDriver::pump(8s);
    SinkMonitor heardLater(store.dir / "later.raw");
    heardLater.start();
    QTest::mouseClick(buttonNamed(later, "Play"), Qt::LeftButton);
    QMediaPlayer* laterPlayer = later.player();
    ASSERT_TRUE(test::WidgetDriver::waitUntil(
        [&] { return laterPlayer->mediaStatus() == QMediaPlayer::EndOfMedia; }, 60s));
    const auto [laterRms, laterPeak] = heardLater.stop();
    EXPECT_GT(laterRms, kHeardRms) << "a bar left loaded played silence (peak " << laterPeak << ")";
    EXPECT_GT(laterPeak, kHeardPeak);
}

// In the child, the whole program's vault screen: a note recorded with the program's own
// recorder is attached to a secret, and the player bar on the secret's details plays it
// through the sink, its clock running to the note's end.
class RealRecordingInVaultChild : public test::VaultScreenFixture {
protected:
    RealRecordingInVaultChild() : VaultScreenFixture(std::nullopt) {}
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs inside RealRecording";
        VaultScreenFixture::SetUp();
        container.overrideWith(mediaSourceProvider, [source = source](ProviderRef&) { return source; });
        ASSERT_TRUE(openVaultScreen(kWideWindow));
    }

    // Four seconds of the tone, as the recorder's console keeps them.
    Bytes recordNote() {
        const std::filesystem::path folder = std::filesystem::path(m_recordings.path().toStdString());
        VaultAudioRecorder recorder(std::make_unique<QtAudioRecorder>(), folder);
        Bytes kept;
        AudioConsole console(&recorder, [&](Bytes recording, Bytes) -> QCoro::Task<bool> {
            kept = std::move(recording);
            co_return true;
        });
        test::WidgetDriver::show(console, QSize(420, 200));
        recordToneFor4s(console, recorder);
        test::runTask(console.keep());
        EXPECT_TRUE(test::WidgetDriver::waitUntil([] { return !sinkHasInputs(); }, 30s));
        return kept;
    }

    std::shared_ptr<test::ScriptedSource> source = std::make_shared<test::ScriptedSource>();
    QTemporaryDir m_recordings;
};

TEST_F(RealRecordingInVaultChild, ANoteOnASecretIsHeardFromItsDetails) {
    const Bytes note = recordNote();
    ASSERT_FALSE(note.empty());
    const std::string secret = create("Voice memo", home(), crypto::NodeType::secret);
    const std::shared_ptr<MediaAttacher> attacher = test::runTask(container.future(mediaAttacherProvider));
    source->next = CapturedMedia{note, "audio/mp4", std::nullopt};
    auto never = []() -> QCoro::Task<bool> { co_return false; };
    const auto attached = test::runTask(attacher->import(never, "f0", domain::MediaKind::audio, secret));
    ASSERT_TRUE(attached.has_value());
    test::runTask(tree->edits().updateSecret(
        secret, home(), "Voice memo", "",
        {domain::SecretField("f0", domain::KeyTypes::byId("audio"), "", "Note", attached->attachment.id)}));
    const std::optional<TreeRow> row = rowNamed("Voice memo");
    ASSERT_TRUE(row);
    if (!row->expanded) test::runTask(tree->toggle(*row));
    AudioPlayerBar* bar = nullptr;
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] {
        QWidget* details = screen->treeList()->detailsOf(home(), secret);
        if (!details) return false;
        if (QToolButton* show = buttonNamed(*details, "Show")) show->click();
        bar = details->findChild<AudioPlayerBar*>();
        QToolButton* play = bar ? buttonNamed(*bar, "Play") : nullptr;
        return (bar && bar->error()) || (play && play->isVisible());
    }, 60s));
    ASSERT_FALSE(bar->error()) << bar->error()->toStdString();
    SinkMonitor played(std::filesystem::path(m_recordings.path().toStdString()) / "details.raw");
    played.start();
    test::WidgetDriver::pump(2s);  // a person reads the page before pressing Play
    QTest::mouseClick(buttonNamed(*bar, "Play"), Qt::LeftButton);
    QMediaPlayer* player = bar->player();
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return player->mediaStatus() == QMediaPlayer::EndOfMedia; }, 60s))
        << "the bar at " << player->position() << " of " << player->duration() << " ms";
    const auto [rms, peak] = played.stop();
    EXPECT_GT(rms, kHeardRms) << "the details' player bar played silence (peak " << peak << ")";
    EXPECT_GT(peak, kHeardPeak);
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

// A PulseAudio daemon of the test's own, in a private runtime folder: a null sink "vsink"
// as the default output, and its monitor remapped into "vmic", the default input.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_env.insert("HOME", m_runtime.path());
        // GStreamer's plugin registry lives beside this program rather than under the private
        // home, where every run would scan all plugins again: many seconds on a loaded machine.
        m_env.insert("GST_REGISTRY_1_0", QCoreApplication::applicationDirPath() + "/gstreamer-registry.bin");
        m_started = run("pulseaudio", {"--daemonize=yes", "--exit-idle-time=-1", "-n", "--load=module-native-protocol-unix",
                                       "--load=module-null-sink sink_name=vsink",
                                       "--load=module-remap-source master=vsink.monitor source_name=vmic",
                                       "--use-pid-file=yes"}) == 0 &&
                    run("pactl", {"set-default-sink", "vsink"}) == 0 && run("pactl", {"set-default-source", "vmic"}) == 0;
    }
    ~PrivateSoundServer() { run("pactl", {"exit"}); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool started() const { return m_started; }
    const QProcessEnvironment& env() const { return m_env; }

    int run(const QString& program, const QStringList& arguments, std::string* out = nullptr) const {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, arguments);
        process.waitForFinished(20000);
        if (out) *out = process.readAllStandardOutput().toStdString();
        return process.exitCode();
    }

    // Runs the child test `name` of this program against the daemon; its output when it
    // did not pass.
    std::optional<std::string> runChild(const char* name) const {
        QProcessEnvironment childEnv = m_env;
        childEnv.insert(kChildFlag, "1");
        childEnv.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess child;
        child.setProcessEnvironment(childEnv);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
        child.waitForFinished(400000);
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        if (child.exitCode() == 0 && output.contains("[  PASSED  ] 1 test")) return std::nullopt;
        return output.toStdString();
    }

private:
    QTemporaryDir m_runtime;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    bool m_started = false;
};

// Checks the tools, starts a private sound server and runs the child test `name` against
// it; with `withTone`, a 440 Hz tone plays into the sink (and the plugin registry is
// written) before the child starts, and until it ends.
void runChildWithSound(const char* name, std::initializer_list<const char*> tools, bool withTone = false) {
    for (const char* program : tools) {
        ASSERT_TRUE(have(program)) << program << ": scripts/setup installs it";
    }
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.started());
    QProcess tone;
    if (withTone) {
        tone.setProcessEnvironment(sound.env());
        tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "freq=440", "is-live=true", "!", "audioconvert", "!",
                                      "pulsesink", "device=vsink"});
        ASSERT_TRUE(tone.waitForStarted());
        ASSERT_TRUE(test::WidgetDriver::waitUntil(
            [&] {
                std::string streams;
                return sound.run("pactl", {"list", "short", "sink-inputs"}, &streams) == 0 && !streams.empty();
            },
            300s))
            << "the tone never reached the sound server";
    }
    const std::optional<std::string> failed = sound.runChild(name);
    if (withTone) {
        tone.kill();
        tone.waitForFinished();
    }
    EXPECT_FALSE(failed) << *failed;
}

TEST(RealRecording, ATonePlayedIntoANullSinkIsRecordedAsAac) {
    runChildWithSound("RealRecordingChild.RecordsTwoSecondsOfAac", {"pulseaudio", "pactl", "gst-launch-1.0", "ffprobe"},
                      true);
}

// What a person hears: a note the program recorded itself, played back by the review and
// by the player bar, reaches the sound server as sound (its sink's monitor is measured).
TEST(RealRecording, ANoteItRecordedIsHeardInTheReviewAndFromThePlayerBar) {
    runChildWithSound("RealRecordingChild.ANoteItRecordedIsHeardInTheReviewAndFromThePlayerBar",
                      {"pulseaudio", "pactl", "parec", "gst-launch-1.0"});
}

// The same through the whole program's window: a note on a secret, played from its details.
TEST(RealRecording, ANoteOnASecretIsHeardFromItsDetails) {
    runChildWithSound("RealRecordingInVaultChild.ANoteOnASecretIsHeardFromItsDetails",
                      {"pulseaudio", "pactl", "parec", "gst-launch-1.0"});
}

}  // namespace
}  // namespace ostrel
