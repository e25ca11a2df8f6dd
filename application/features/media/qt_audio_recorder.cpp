#include "application/features/media/qt_audio_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioSource>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTimer>

#include "application/features/media/encoder_bit_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace ostrel {

using namespace std::chrono_literals;

namespace {
// How long a new pipeline may take to write its first sound before it is built again, and
// how many pipelines are tried.
constexpr auto kFirstSoundWait = 3000ms;
constexpr int kStartAttempts = 3;
}  // namespace

QtAudioRecorder::QtAudioRecorder(QObject* parent) : QObject(parent) {}

QtAudioRecorder::~QtAudioRecorder() {
    stopLevels();
    if (m_recorder) m_recorder->stop();
}

QCoro::Task<bool> QtAudioRecorder::hasMicrophone() {
    // The sound server's devices are learnt a moment after the program connects.
    for (auto waited = 0ms; QMediaDevices::audioInputs().isEmpty() && waited < 1500ms; waited += 50ms) {
        co_await QCoro::sleepFor(50ms);
    }
    co_return !QMediaDevices::audioInputs().isEmpty();
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    // The desktop asks no permission of its own; without an input there is nothing to
    // grant.
    QCoro::Task<bool> looking = hasMicrophone();
    co_return co_await std::move(looking);
}

QCoro::Task<void> QtAudioRecorder::waitFor(int state) {
    QPointer<QMediaRecorder> recorder(m_recorder);
    for (auto waited = 0ms; waited < 5000ms; waited += 20ms) {
        if (!recorder) throw std::runtime_error("the recorder went away");
        if (recorder->error() != QMediaRecorder::NoError) {
            throw std::runtime_error(recorder->errorString().toStdString());
        }
        if (recorder->recorderState() == static_cast<QMediaRecorder::RecorderState>(state)) co_return;
        co_await QCoro::sleepFor(20ms);
    }
    throw std::runtime_error("the recorder did not answer");
}

QCoro::Task<void> QtAudioRecorder::start(Settings settings, std::filesystem::path file) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw std::runtime_error("no audio input");
    for (int attempt = 1;; ++attempt) {
        QCoro::Task<void> beginning = begin(device, settings, file);
        co_await std::move(beginning);
        // The recorder says it records before its pipeline runs, which on a busy machine
        // takes a second or more: the clock the user sees starts once sound is written, so
        // a note does not lose its first words.
        QPointer<QMediaRecorder> recorder(m_recorder);
        for (auto waited = 0ms; waited < kFirstSoundWait && recorder && recorder->duration() <= 0; waited += 20ms) {
            co_await QCoro::sleepFor(20ms);
        }
        if (!recorder || recorder->duration() > 0 || attempt == kStartAttempts) co_return;
        // Now and then GStreamer's capture pipeline links but never passes a buffer on,
        // however long it is given; a pipeline built again starts. The file holds nothing
        // yet. A backend that never reports a duration is kept on its last attempt.
        QCoro::Task<void> stopping = stop();
        co_await std::move(stopping);
        // Emptied, not removed: the file keeps the owner-only mode it was made with.
        std::error_code ignored;
        std::filesystem::resize_file(file, 0, ignored);
    }
}

QCoro::Task<void> QtAudioRecorder::begin(const QAudioDevice& device, const Settings& settings,
                                         const std::filesystem::path& file) {
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = new QAudioInput(device, this);
    m_recorder = new QMediaRecorder(this);
    m_recorded = {};
    // The longest the recorder has reported: how much sound its file holds is what has
    // reached it, even where a backend resets its duration once stopped.
    connect(m_recorder, &QMediaRecorder::durationChanged, this, [this](qint64 duration) {
        m_recorded = std::max(m_recorded, std::chrono::milliseconds(duration));
    });
    m_session->setAudioInput(m_input);
    m_session->setRecorder(m_recorder);
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    m_recorder->setAudioBitRate(settings.bitRate);
    m_recorder->setAudioSampleRate(settings.sampleRate);
    m_recorder->setAudioChannelCount(settings.channels);
    m_recorder->setOutputLocation(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    holdAacBitRate(settings.bitRate);
    m_recorder->record();
    QCoro::Task<void> waiting = waitFor(QMediaRecorder::RecordingState);
    co_await std::move(waiting);
}

QCoro::Task<void> QtAudioRecorder::pause() {
    if (!m_recorder) co_return;
    m_recorder->pause();
    QCoro::Task<void> waiting = waitFor(QMediaRecorder::PausedState);
    co_await std::move(waiting);
}

QCoro::Task<void> QtAudioRecorder::resume() {
    if (!m_recorder) co_return;
    m_recorder->record();
    QCoro::Task<void> waiting = waitFor(QMediaRecorder::RecordingState);
    co_await std::move(waiting);
}

QCoro::Task<void> QtAudioRecorder::stop() {
    if (!m_recorder) co_return;
    m_recorded = recorded();
    m_recorder->stop();
    QCoro::Task<void> waiting = waitFor(QMediaRecorder::StoppedState);
    co_await std::move(waiting);
    m_recorded = recorded();
    m_session.reset();
    m_recorder->deleteLater();
    m_input->deleteLater();
    m_recorder = nullptr;
    m_input = nullptr;
}

std::chrono::milliseconds QtAudioRecorder::recorded() const {
    if (!m_recorder) return m_recorded;
    return std::max(m_recorded, std::chrono::milliseconds(m_recorder->duration()));
}

QCoro::Task<void> QtAudioRecorder::cancel() {
    QCoro::Task<void> stopping = stop();
    co_await std::move(stopping);
}

void QtAudioRecorder::listenToLevels(std::chrono::milliseconds interval, std::function<void(double)> listener) {
    stopLevels();
    m_listener = std::move(listener);
    if (!m_listener) return;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return;
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_levelSource = new QAudioSource(device, format, this);
    m_levelDevice = m_levelSource->start();
    if (!m_levelDevice) return;
    connect(m_levelDevice, &QIODevice::readyRead, this, [this] {
        const QByteArray pcm = m_levelDevice->readAll();
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        for (qsizetype i = 0; i < pcm.size() / 2; ++i) m_peak = std::max(m_peak, std::abs(samples[i] / 32768.0));
    });
    m_levelTimer = new QTimer(this);
    m_levelTimer->setInterval(interval);
    connect(m_levelTimer, &QTimer::timeout, this, [this] {
        const double dbfs = m_peak > 0 ? 20 * std::log10(m_peak) : -std::numeric_limits<double>::infinity();
        m_peak = 0;
        if (m_listener) m_listener(dbfs);
    });
    m_levelTimer->start();
}

void QtAudioRecorder::stopLevels() {
    if (m_levelTimer) {
        m_levelTimer->stop();
        m_levelTimer->deleteLater();
        m_levelTimer = nullptr;
    }
    if (m_levelSource) {
        m_levelSource->stop();
        m_levelSource->deleteLater();
        m_levelSource = nullptr;
    }
    m_peak = 0;
}

}  // namespace ostrel
