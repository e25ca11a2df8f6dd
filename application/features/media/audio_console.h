#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "crypto/primitives/bytes.h"
#endif

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QTimer;
class QToolButton;

namespace ostrel {

class FreshPlayback;
class VaultAudioRecorder;
class WaveformStrip;

// Records a voice note: a live scrolling waveform while it records (pause, resume, stop,
// discard), then a review that plays it back over its waveform, and "Keep" hands the
// recording and its stored waveform to `onRecorded`, which says once it is stored. The
// recording's file never outlives the console, and is wiped only once it is stored or
// given up.
class AudioConsole : public QWidget {
    Q_OBJECT

public:
    enum class Phase { idle, recording, review };
    using OnRecorded = std::function<QCoro::Task<bool>(Bytes recording, Bytes waveform)>;

    static constexpr const char* kNoRecorder = "Recording is not available on this device.";
    static constexpr const char* kRefused = "Microphone permission was refused.";
    static constexpr const char* kNoMicrophone =
        "No microphone was found. Connect one, or choose it as the input in your sound settings, then try again.";
    static constexpr const char* kCouldNotStart =
        "Could not start recording. Check that no other program holds the microphone, then try again.";
    static constexpr const char* kNothing = "Nothing was recorded.";
    static constexpr const char* kNotSaved = "Could not save the recording.";
    static constexpr std::chrono::milliseconds kSampleEvery{60};

    AudioConsole(VaultAudioRecorder* recorder, OnRecorded onRecorded, QWidget* parent = nullptr);
    ~AudioConsole() override;

    Phase phase() const { return m_phase; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& message() const { return m_message; }
    const std::vector<double>& levels() const { return m_levels; }
    const std::vector<double>& waveform() const { return m_waveform; }
    QMediaPlayer* reviewPlayer() const { return m_player; }

    QCoro::Task<void> startRecording();
    QCoro::Task<void> stopRecording();
    QCoro::Task<void> discard();
    QCoro::Task<void> keep();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sample();
    void toIdle();
    void releasePlayer();
    void rebuild();
    QWidget* buildRecordView();
    QWidget* buildReviewView();
    void setBusy(bool busy);

    QPointer<VaultAudioRecorder> m_recorder;
    OnRecorded m_onRecorded;
    Phase m_phase = Phase::idle;
    QTimer* m_sampler = nullptr;
    double m_latest = 0;
    std::vector<double> m_levels;
    std::uint64_t m_samples = 0;
    std::vector<double> m_waveform;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    FreshPlayback* m_playback = nullptr;  // the player's child
    bool m_busy = false;
    std::optional<QString> m_message;
    std::chrono::microseconds m_elapsed{0};
    bool m_paused = false;  // as the live strip last drew it
    QWidget* m_view = nullptr;
    QLabel* m_clock = nullptr;
    QWidget* m_live = nullptr;
    WaveformStrip* m_strip = nullptr;
};

}  // namespace ostrel
