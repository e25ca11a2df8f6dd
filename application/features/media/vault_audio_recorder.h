#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/features/media/recording_clock.h"
#include "crypto/primitives/bytes.h"
#endif

namespace ostrel {

// What the voice recorder needs of the platform's audio recorder. Failures throw.
class PlatformAudioRecorder {
public:
    // One set of settings for every recording: AAC-LC in MPEG-4, 96 kbit/s, 44.1 kHz,
    // two channels, no gain control, echo cancellation or noise suppression.
    struct Settings {
        int bitRate = 96000;
        int sampleRate = 44100;
        int channels = 2;
    };

    virtual ~PlatformAudioRecorder() = default;
    // Whether a microphone may be used (and is there at all).
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Whether the machine has an audio input at all, whatever the permission.
    virtual QCoro::Task<bool> hasMicrophone() { co_return true; }
    virtual QCoro::Task<void> start(Settings settings, std::filesystem::path file) = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> resume() = 0;
    // Ends the recording; the file is complete afterwards.
    virtual QCoro::Task<void> stop() = 0;
    // How much sound the recording has written so far; after `stop`, how much its file
    // holds. Zero means the file holds no sound at all, whatever its size.
    virtual std::chrono::milliseconds recorded() const = 0;
    // Ends the recording and drops it.
    virtual QCoro::Task<void> cancel() = 0;
    // Receives the input's level in dBFS about every `interval` while a recording runs;
    // an empty listener stops the readings.
    virtual void listenToLevels(std::chrono::milliseconds interval, std::function<void(double dbfs)> listener) = 0;
};

// Records voice notes into private temporary files (0600, made before the platform writes
// into them), keeps the finished one for review, and wipes (zero-fills, then deletes)
// every file it gave up: nothing recorded stays behind in the clear.
class VaultAudioRecorder : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kLevelInterval{60};

    // Why the last start answered false.
    enum class StartFailure { none, noMicrophone, refused, failed };

    // `folder` must be private to the user (the recorder makes it so). `now` is the
    // program's one clock (the machine's when none is given).
    VaultAudioRecorder(std::unique_ptr<PlatformAudioRecorder> platform, std::filesystem::path folder,
                       RecordingClock::TimeSource now = {}, QObject* parent = nullptr);
    ~VaultAudioRecorder() override;

    QCoro::Task<bool> canRecord();
    QCoro::Task<bool> start();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<std::optional<std::filesystem::path>> stopForReview();
    QCoro::Task<std::optional<Bytes>> readReview();
    QCoro::Task<void> discardReview();
    QCoro::Task<void> cancel();

    bool isPaused() const { return m_clock.paused(); }
    std::chrono::microseconds elapsed() const { return m_clock.elapsed(); }
    // How much sound the running recording has written so far.
    std::chrono::milliseconds recorded() const { return m_platform->recorded(); }
    bool recording() const { return m_recording.has_value(); }
    StartFailure startFailure() const { return m_startFailure; }
    const std::optional<std::filesystem::path>& reviewFile() const { return m_review; }

    // The file of a recording started at `ms` since the epoch.
    static std::string fileNameFor(std::int64_t ms);

signals:
    // The input's level (0..1), about every 60 ms while a recording runs and someone listens.
    void level(double value);

private:
    static void wipe(const std::filesystem::path& file);
    void listen(bool on);
    // Records why a start failed, telling a missing input from `otherwise` (a refusal or a
    // failed start); answers false.
    QCoro::Task<bool> notStarted(StartFailure otherwise);

    std::unique_ptr<PlatformAudioRecorder> m_platform;
    std::filesystem::path m_folder;
    RecordingClock::TimeSource m_now;
    RecordingClock m_clock;
    std::optional<std::filesystem::path> m_recording;
    std::optional<std::filesystem::path> m_review;
    StartFailure m_startFailure = StartFailure::none;
};

}  // namespace ostrel
