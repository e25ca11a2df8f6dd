/*
 * Runs a voice note panel through three phases, idle, recording and review, with one view built
 * for the current state. The button handlers are coroutines that await the recorder, update
 * m_phase or m_message, and then have rebuild() replace the view, often through setBusy(). While
 * recording, a timer calls sample() to gather m_levels; stopping condenses them into m_waveform,
 * which keep() passes on with the recorded bytes. The console or the recorder may be gone after an
 * await, so the coroutines hold QPointers and test them before going on.
 */
#include "application/features/media/audio_console.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/media/fresh_playback.h"
#include "application/features/media/media_glyphs.h"
#include "application/features/media/vault_audio_recorder.h"
#include "application/features/media/waveform.h"
#include "application/features/media/waveform_strip.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// The live strip: the newest levels scrolling in from the right.
class LiveStrip : public QWidget {
public:
    // The strip keeps references to the console's vector and flag, not copies. sample() therefore
    // needs only an update() to show new levels, and both must outlive the strip.
    LiveStrip(const std::vector<double>& levels, const bool& paused, QWidget* parent)
        : QWidget(parent), m_levels(levels), m_paused(paused) {
        setObjectName(QStringLiteral("liveStrip"));
        setFixedHeight(44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OstrelColors& colors = OstrelTheme::current().colors;
        QPainter painter(this);
        paintScrollWaveform(painter, size(), tailLevels(m_levels), m_paused ? colors.textMuted : colors.accent,
                            colors.border);
    }

private:
    const std::vector<double>& m_levels;
    const bool& m_paused;
};

QString clockText(std::chrono::microseconds elapsed) {
    return QString::fromStdString(formatClock(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)));
}

}  // namespace

AudioConsole::AudioConsole(VaultAudioRecorder* recorder, OnRecorded onRecorded, QWidget* parent)
    : QWidget(parent), m_recorder(recorder), m_onRecorded(std::move(onRecorded)) {
    setObjectName(QStringLiteral("audioConsole"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    // rebuild() adds the view through layout(), so the layout has to be in place first.
    rebuild();
}

void AudioConsole::paintEvent(QPaintEvent*) {
    // A framed panel: the sunken surface, a hairline border, rounded by 10.
    const OstrelColors& colors = OstrelTheme::current().colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.surfaceSunken);
    // The half-pixel inset puts the one-pixel pen on whole pixels and keeps the outer half of the
    // border from being cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

AudioConsole::~AudioConsole() {
    if (m_sampler) m_sampler->stop();
    // The player lets go of the review file before that file is discarded below. A destructor
    // cannot suspend, so the tasks of the recorder calls are not awaited here.
    releasePlayer();
    if (!m_recorder) return;
    // Nothing recorded outlives the console: the recording under way is cancelled, a
    // review file wiped (after "Keep", only once it has been stored).
    if (m_phase == Phase::recording) m_recorder->cancel();
    m_recorder->discardReview();
}

// The view is rebuilt even when the flag does not change. Callers rely on this to show a new phase
// or message, so they set those first.
void AudioConsole::setBusy(bool busy) {
    m_busy = busy;
    rebuild();
}

QCoro::Task<void> AudioConsole::startRecording() {
    if (!m_recorder) {
        m_message = QString::fromUtf8(kNoRecorder);
        rebuild();
        co_return;
    }
    QPointer<AudioConsole> self(this);
    QPointer<VaultAudioRecorder> recorder = m_recorder;
    // This disables the controls, so a second click cannot start another recording while the first
    // start is pending.
    setBusy(true);
    QCoro::Task<bool> starting = recorder->start();
    const bool started = co_await std::move(starting);
    if (!self) {
        // The console went while the recorder was starting, so the recording is cancelled rather
        // than left running with nothing to stop it.
        if (started && recorder) recorder->cancel();
        co_return;
    }
    if (!started) {
        // A recorder that has gone counts as a failed start. The value none shares that message,
        // because start() returned false without giving a reason.
        switch (recorder ? recorder->startFailure() : VaultAudioRecorder::StartFailure::failed) {
            case VaultAudioRecorder::StartFailure::noMicrophone: m_message = QString::fromUtf8(kNoMicrophone); break;
            case VaultAudioRecorder::StartFailure::refused: m_message = QString::fromUtf8(kRefused); break;
            case VaultAudioRecorder::StartFailure::none:
            case VaultAudioRecorder::StartFailure::failed: m_message = QString::fromUtf8(kCouldNotStart); break;
        }
        setBusy(false);
        co_return;
    }
    m_phase = Phase::recording;
    m_message.reset();
    m_levels.clear();
    m_elapsed = {};
    m_latest = 0;
    // The signal only overwrites the latest level. The timer takes it up at its own pace, so
    // m_levels gets one entry per tick however often the recorder reports. stopRecording() and
    // discard() remove this connection; otherwise the next recording would add a second one.
    connect(recorder, &VaultAudioRecorder::level, this, [this](double level) { m_latest = level; });
    m_sampler = new QTimer(this);
    m_sampler->setInterval(kSampleEvery);
    connect(m_sampler, &QTimer::timeout, this, [this] { sample(); });
    m_sampler->start();
    setBusy(false);
}

void AudioConsole::sample() {
    if (!m_recorder) return;
    m_elapsed = m_recorder->elapsed();
    // A pause adds no levels, so it leaves no flat stretch in the waveform, though the clock and
    // the strip are still refreshed.
    if (!m_recorder->isPaused()) {
        m_levels.push_back(m_latest);
        ++m_samples;
    }
    if (m_clock) m_clock->setText(clockText(m_elapsed));
    if (m_live) m_live->update();
}

QCoro::Task<void> AudioConsole::stopRecording() {
    QPointer<AudioConsole> self(this);
    QPointer<VaultAudioRecorder> recorder = m_recorder;
    // Sampling ends before the recorder is asked to finish, so no more levels arrive while the
    // stop is awaited.
    if (m_sampler) {
        m_sampler->stop();
        m_sampler->deleteLater();
        m_sampler = nullptr;
    }
    if (recorder) disconnect(recorder, &VaultAudioRecorder::level, this, nullptr);
    if (!recorder) co_return;
    setBusy(true);
    QCoro::Task<std::optional<std::filesystem::path>> stopping = recorder->stopForReview();
    const std::optional<std::filesystem::path> file = co_await std::move(stopping);
    if (!self) {
        // The console went while the recording was being finished: it is not kept.
        if (file && recorder) recorder->discardReview();
        co_return;
    }
    // Without a file there is nothing to review, so the console returns to idle and says so in the
    // message.
    if (!file) {
        m_phase = Phase::idle;
        m_levels.clear();
        m_elapsed = {};
        m_message = QString::fromUtf8(kNothing);
        setBusy(false);
        co_return;
    }
    m_waveform = downsampleLevels(m_levels);
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    m_playback = new FreshPlayback(m_player);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] {
        // Without a player the review still offers Keep and Discard.
        releasePlayer();
        rebuild();
    });
    // The lambda reads m_strip and m_clock anew at each call, because rebuild() replaces these
    // widgets and a captured pointer would soon refer to a deleted one.
    auto redraw = [this] {
        if (!m_strip || !m_player) return;
        m_strip->setFraction(playedFraction(m_player->position(), m_player->duration()));
        if (m_clock) {
            m_clock->setText(clockText(std::chrono::milliseconds(m_player->position())) + QStringLiteral(" / ") +
                             clockText(std::chrono::milliseconds(m_player->duration())));
        }
    };
    connect(m_player, &QMediaPlayer::positionChanged, this, redraw);
    connect(m_player, &QMediaPlayer::durationChanged, this, redraw);
    // The play button's icon and label are fixed when the view is built, so a change of state
    // needs a new view; a change of position only needs redraw.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this] { rebuild(); });
    // The source is set after the signals are connected, so an error or duration it reports
    // straight away is not missed.
    m_player->setSource(QUrl::fromLocalFile(QString::fromStdString(file->string())));
    // The phase changes before setBusy(), whose rebuild then shows the review controls.
    m_phase = Phase::review;
    m_elapsed = {};
    setBusy(false);
}

QCoro::Task<void> AudioConsole::discard() {
    QPointer<AudioConsole> self(this);
    QPointer<VaultAudioRecorder> recorder = m_recorder;
    if (!recorder) co_return;
    if (m_phase == Phase::recording) {
        if (m_sampler) {
            m_sampler->stop();
            m_sampler->deleteLater();
            m_sampler = nullptr;
        }
        disconnect(recorder, &VaultAudioRecorder::level, this, nullptr);
        QCoro::Task<void> cancelling = recorder->cancel();
        co_await std::move(cancelling);
    } else if (m_phase == Phase::review) {
        // The player gives up the file before the recorder discards it.
        releasePlayer();
        QCoro::Task<void> discarding = recorder->discardReview();
        co_await std::move(discarding);
    }
    // Once the await is over, a console that still exists returns to idle, ready for a new
    // recording.
    if (self) toIdle();
}

void AudioConsole::toIdle() {
    m_phase = Phase::idle;
    m_levels.clear();
    m_waveform.clear();
    m_elapsed = {};
    m_message.reset();
    rebuild();
}

QCoro::Task<void> AudioConsole::keep() {
    QPointer<AudioConsole> self(this);
    QPointer<VaultAudioRecorder> recorder = m_recorder;
    if (!recorder) co_return;
    setBusy(true);
    QCoro::Task<std::optional<Bytes>> reading = recorder->readReview();
    std::optional<Bytes> bytes = co_await std::move(reading);
    if (!self) co_return;
    bool stored = false;
    // An unreadable or empty recording is never handed over, nor is there a call when no handler
    // was given; both end as not saved.
    if (bytes && !bytes->empty() && m_onRecorded) {
        // Waited for: the review file stays until the recording is safely stored.
        QCoro::Task<bool> storing = m_onRecorded(std::move(*bytes), encodeWaveform(m_waveform));
        stored = co_await std::move(storing);
        if (!self) co_return;
    }
    // On success the busy flag stays set, so Keep remains disabled and the same recording cannot
    // be stored twice.
    if (stored) {
        releasePlayer();
        if (recorder) recorder->discardReview();
        co_return;
    }
    // The review and its file are left as they are, so the user can press Keep again.
    m_message = QString::fromUtf8(kNotSaved);
    setBusy(false);
}

void AudioConsole::releasePlayer() {
    if (!m_player) return;
    // Disconnected first, because stopping and clearing the source change the player's state and
    // position, and those signals would call rebuild() halfway through the release.
    m_player->disconnect(this);
    m_player->stop();
    m_player->setSource(QUrl());
    // Deletion is deferred because this can run inside the player's own errorOccurred signal.
    m_player->deleteLater();
    m_output->deleteLater();
    m_player = nullptr;
    m_output = nullptr;
    m_playback = nullptr;
}

void AudioConsole::rebuild() {
    if (m_view) {
        layout()->removeWidget(m_view);
        // The old view is hidden at once, since it lives on until the event loop deletes it. It
        // cannot be deleted here: the call often comes from a click on one of its own buttons,
        // whose handler is still running.
        m_view->hide();
        m_view->deleteLater();
    }
    // These point into the old view. They are cleared before the new one is built, which sets just
    // those it has: the live strip for recording, the waveform strip for review.
    m_clock = nullptr;
    m_live = nullptr;
    m_strip = nullptr;
    m_view = m_phase == Phase::review ? buildReviewView() : buildRecordView();
    layout()->addWidget(m_view);
}

QWidget* AudioConsole::buildRecordView() {
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    const bool recording = m_phase == Phase::recording;
    const bool paused = recording && m_recorder && m_recorder->isPaused();
    auto* header = new QHBoxLayout();
    const char32_t icon = recording && !paused ? mediaglyph::kDot : mediaglyph::kMicOutline;
    QLabel* status = textLabel(!recording ? QStringLiteral("Record a voice note")
                                          : paused ? QStringLiteral("Paused") : QStringLiteral("Recording\u2026"),
                               type.labelSmall.withTone(Tone::Muted), view);
    status->setObjectName(QStringLiteral("consoleStatus"));
    // Read out as the state it shows.
    QLabel* dot = glyphLabel(icon,
                             !recording ? QStringLiteral("Microphone")
                             : paused   ? QStringLiteral("Paused")
                                        : QStringLiteral("Recording"),
                             type.labelSmall.withTone(recording && !paused ? Tone::Danger : Tone::Muted), 18, view);
    dot->setObjectName(QStringLiteral("consoleStatusIcon"));
    header->addWidget(dot);
    header->addWidget(status, 1);
    m_clock = textLabel(clockText(m_elapsed), OstrelTypography::mono(recording ? Tone::Text : Tone::Muted, 16, 600),
                        view);
    m_clock->setObjectName(QStringLiteral("consoleClock"));
    header->addWidget(m_clock);
    column->addLayout(header);
    // The strip refers to the member, not to the local variable, so the member is brought up to
    // date before the strip is made.
    m_paused = paused;
    m_live = new LiveStrip(m_levels, m_paused, view);
    column->addWidget(m_live);
    if (m_message) {
        QLabel* message = textLabel(*m_message, type.bodySmall.withTone(Tone::Danger), view);
        message->setObjectName(QStringLiteral("consoleMessage"));
        column->addWidget(message);
    }
    auto* controls = new QHBoxLayout();
    if (!recording) {
        QToolButton* record = iconButton(mediaglyph::kMic, QStringLiteral("Record"), Tone::Danger, view);
        controls->addStretch(1);
        controls->addWidget(record);
        controls->addStretch(1);
        connect(record, &QToolButton::clicked, this, [this] { detach(this, startRecording()); });
    } else {
        QToolButton* drop = iconButton(mediaglyph::kDelete, QStringLiteral("Discard"), Tone::Muted, view);
        QToolButton* hold = iconButton(paused ? mediaglyph::kDot : mediaglyph::kPause,
                                       paused ? QStringLiteral("Resume") : QStringLiteral("Pause"), Tone::Text, view);
        QToolButton* stop = iconButton(mediaglyph::kStop, QStringLiteral("Stop"), Tone::Danger, view);
        controls->addWidget(drop);
        controls->addStretch(1);
        controls->addWidget(hold);
        controls->addStretch(1);
        controls->addWidget(stop);
        connect(drop, &QToolButton::clicked, this, [this] { detach(this, discard()); });
        connect(stop, &QToolButton::clicked, this, [this] { detach(this, stopRecording()); });
        // The handler captures the state the button was built for. The rebuild after the call
        // makes a new button with the opposite label and a fresh captured value.
        connect(hold, &QToolButton::clicked, this, [this, paused] {
            if (!m_recorder) return;
            detach(this, paused ? m_recorder->resume() : m_recorder->pause(), [this] { rebuild(); });
        });
    }
    column->addLayout(controls);
    // While a recorder call is pending the whole view is disabled, so no second action can start
    // from it.
    view->setEnabled(!m_busy);
    return view;
}

QWidget* AudioConsole::buildReviewView() {
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout();
    QLabel* icon = glyphLabel(mediaglyph::kEqualizer, QStringLiteral("Voice note"),
                              type.labelSmall.withTone(Tone::Muted), 18, view);
    header->addWidget(icon);
    header->addWidget(textLabel(QStringLiteral("Review"), type.labelSmall.withTone(Tone::Muted), view), 1);
    m_clock = textLabel(m_player ? clockText(std::chrono::milliseconds(m_player->position())) + QStringLiteral(" / ") +
                                       clockText(std::chrono::milliseconds(m_player->duration()))
                                 : QStringLiteral("--:--"),
                        OstrelTypography::mono(Tone::Muted, 13), view);
    m_clock->setObjectName(QStringLiteral("consoleClock"));
    header->addWidget(m_clock);
    column->addLayout(header);
    m_strip = new WaveformStrip(m_waveform, view);
    m_strip->setFixedHeight(44);
    // Each rebuild makes a new strip, so the played part has to be restored; otherwise pausing
    // halfway would show it as unplayed.
    if (m_player) m_strip->setFraction(playedFraction(m_player->position(), m_player->duration()));
    connect(m_strip, &WaveformStrip::seekRequested, this, [this](double fraction) {
        // The strip reports a share of the length: 0.25 of 20,000 ms seeks to 5,000 ms.
        if (m_player) m_player->setPosition(static_cast<qint64>(static_cast<double>(m_player->duration()) * fraction));
    });
    column->addWidget(m_strip);
    if (m_message) {
        QLabel* message = textLabel(*m_message, type.bodySmall.withTone(Tone::Danger), view);
        message->setObjectName(QStringLiteral("consoleMessage"));
        column->addWidget(message);
    }
    auto* row = new QHBoxLayout();
    QToolButton* again = iconButton(mediaglyph::kDelete, QStringLiteral("Discard & re-record"), Tone::Muted, view);
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    QToolButton* play = iconButton(playing ? mediaglyph::kPause : mediaglyph::kPlay,
                                   playing ? QStringLiteral("Pause") : QStringLiteral("Play"), Tone::Text, view);
    // After a playback error there is no player, and only listening is switched off.
    play->setEnabled(m_player != nullptr);
    QToolButton* keepIt = iconButton(mediaglyph::kCheck, QStringLiteral("Keep"), Tone::Accent, view);
    // Only these two depend on the busy flag, unlike the record view, which is disabled as a
    // whole, so playback can go on while the recording is being stored.
    again->setEnabled(!m_busy);
    keepIt->setEnabled(!m_busy);
    row->addWidget(again);
    row->addStretch(1);
    row->addWidget(play);
    row->addStretch(1);
    row->addWidget(keepIt);
    column->addLayout(row);
    connect(again, &QToolButton::clicked, this, [this] { detach(this, discard()); });
    connect(keepIt, &QToolButton::clicked, this, [this] { detach(this, keep()); });
    connect(play, &QToolButton::clicked, this, [this] {
        if (!m_player) return;
        // The state is read again at the click instead of being captured when the view was built.
        // Pausing goes straight to the player, but starting goes through m_playback, which is set
        // whenever m_player is.
        if (m_player->playbackState() == QMediaPlayer::PlayingState) {
            m_player->pause();
            return;
        }
        m_playback->play();
    });
    return view;
}

}  // namespace ostrel
