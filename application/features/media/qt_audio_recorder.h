#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "application/features/media/vault_audio_recorder.h"

class QAudioDevice;
class QAudioInput;
class QAudioSource;
class QIODevice;
class QMediaCaptureSession;
class QMediaRecorder;
class QTimer;

namespace ostrel {

// The platform recorder on Qt Multimedia: the default audio input recorded by a media
// recorder into AAC in MPEG-4, and its level read from a raw audio source on the same
// device. Where the machine has no audio input, permission is simply "no".
class QtAudioRecorder final : public QObject, public PlatformAudioRecorder {
    Q_OBJECT

public:
    explicit QtAudioRecorder(QObject* parent = nullptr);
    ~QtAudioRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<bool> hasMicrophone() override;
    QCoro::Task<void> start(Settings settings, std::filesystem::path file) override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> resume() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> cancel() override;
    std::chrono::milliseconds recorded() const override;
    void listenToLevels(std::chrono::milliseconds interval, std::function<void(double)> listener) override;

private:
    // Builds the capture session and starts its recorder into file.
    QCoro::Task<void> begin(const QAudioDevice& device, const Settings& settings, const std::filesystem::path& file);
    QCoro::Task<void> waitFor(int state);
    void stopLevels();

    std::unique_ptr<QMediaCaptureSession> m_session;
    QAudioInput* m_input = nullptr;
    QMediaRecorder* m_recorder = nullptr;
    QAudioSource* m_levelSource = nullptr;
    QPointer<QIODevice> m_levelDevice;
    QTimer* m_levelTimer = nullptr;
    std::function<void(double)> m_listener;
    double m_peak = 0;
    std::chrono::milliseconds m_recorded{0};
};

}  // namespace ostrel
