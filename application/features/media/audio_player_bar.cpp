/*
 * Plays one audio attachment through a QMediaPlayer fed by a URL that the attacher hands out
 * asynchronously. The constructor builds a status page and a controls page, then starts
 * openStream, which creates the player once the URL arrives and switches to the controls when the
 * media is loaded. Until then, and after a failure, player() is null, so play and seek requests do
 * nothing. Player signals lead to refresh, which redraws the controls from the player's own state
 * instead of keeping a second copy of it. The destructor lets go of the source before the URL is
 * revoked.
 */
#include "application/features/media/audio_player_bar.h"

#include <QAudioOutput>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

#include "application/core/async/detach.h"
#include "application/features/media/fresh_playback.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_glyphs.h"
#include "application/features/media/waveform.h"
#include "application/features/media/waveform_strip.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

// An empty stored waveform counts as a missing one, so the strip is not given zero bars from it.
// The fallback depends only on the id, so the same note keeps the same shape each time it is
// opened.
std::vector<double> AudioPlayerBar::shapeFor(const MediaAttachment& media) {
    if (media.waveform && !media.waveform->empty()) return decodeWaveform(*media.waveform);
    return seededWaveform(media.id);
}

AudioPlayerBar::AudioPlayerBar(std::shared_ptr<MediaAttacher> attacher, MediaAttachment media, QWidget* parent)
    : QWidget(parent), m_attacher(std::move(attacher)), m_media(std::move(media)) {
    setObjectName(QStringLiteral("audioPlayerBar"));
    const OstrelTypography& type = OstrelTheme::current().text;
    m_pages = new QStackedLayout(this);

    auto* waiting = new QWidget(this);
    auto* waitingRow = new QHBoxLayout(waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    m_status = textLabel(QStringLiteral("Loading\u2026"), type.bodySmall.withTone(Tone::Muted), waiting);
    m_status->setObjectName(QStringLiteral("playerStatus"));
    waitingRow->addWidget(m_status, 1);
    // The order of the pages matters: this one becomes index 0, which fail() shows, and the
    // controls become index 1, which the loaded handler shows.
    m_pages->addWidget(waiting);

    auto* ready = new QWidget(this);
    auto* column = new QVBoxLayout(ready);
    column->setContentsMargins(0, 0, 0, 0);
    auto* line = new QHBoxLayout();
    m_play = iconButton(mediaglyph::kPlay, QStringLiteral("Play"), Tone::Accent, ready);
    m_strip = new WaveformStrip(shapeFor(m_media), ready);
    m_clock = textLabel(QStringLiteral("00:00"), OstrelTypography::mono(Tone::Muted, 13), ready);
    m_clock->setObjectName(QStringLiteral("playerClock"));
    line->addWidget(m_play);
    line->addSpacing(8);
    line->addWidget(m_strip, 1);
    line->addSpacing(8);
    line->addWidget(m_clock);
    column->addLayout(line);
    m_speeds = new QComboBox(ready);
    m_speeds->setObjectName(QStringLiteral("speedMenu"));
    const QString speedName = QStringLiteral("Playback speed");
    m_speeds->setAccessibleName(speedName);
    // Where a combo's name is its current value (AT-SPI reads "1×"), readers name it by the
    // label it is the buddy of: one that is never drawn, since the values speak for
    // themselves on screen.
    auto* speedCaption = new QLabel(speedName, ready);
    speedCaption->setBuddy(m_speeds);
    speedCaption->hide();
    m_speeds->setFrame(false);
    for (const double speed : kPlaybackSpeeds) m_speeds->addItem(QString::fromStdString(speedLabel(speed)), speed);
    // This is a position in kPlaybackSpeeds, while m_speed starts at 1.0 on its own; reordering
    // the list changes the speed shown at first but not the one in m_speed.
    m_speeds->setCurrentIndex(3);
    auto* speedRow = new QHBoxLayout();
    speedRow->addStretch(1);
    speedRow->addWidget(m_speeds);
    column->addLayout(speedRow);
    m_pages->addWidget(ready);

    connect(m_play, &QToolButton::clicked, this, [this] { togglePlay(); });
    connect(m_strip, &WaveformStrip::seekRequested, this, [this](double fraction) { seek(fraction); });
    // activated fires for a user's choice only, so the setCurrentIndex calls here and in setSpeed
    // do not come back through this handler.
    connect(m_speeds, &QComboBox::activated, this, [this](int index) { setSpeed(m_speeds->itemData(index).toDouble()); });
    // Started last because the coroutine runs at once up to its first suspension, and a failure on
    // that stretch already needs m_status and m_pages.
    detach(this, openStream());
}

AudioPlayerBar::~AudioPlayerBar() {
    if (m_player) {
        // Stopping the player and clearing its source emit signals that would run refresh and emit
        // stateChanged from a bar being destroyed, so the connections go first.
        m_player->disconnect(this);
        m_player->stop();
        m_player->setSource(QUrl());
    }
    // The stream server forgets the URL with the bar.
    if (m_url && m_attacher) m_attacher->stopStreaming(*m_url);
}

QCoro::Task<void> AudioPlayerBar::openStream() {
    // The bar can be destroyed while the request is pending. After the await, members may be
    // touched only if self is still set, and the local shared_ptr keeps the attacher alive for the
    // clean-up.
    QPointer<AudioPlayerBar> self(this);
    std::shared_ptr<MediaAttacher> attacher = m_attacher;
    std::optional<std::string> url;
    try {
        // Given the bar, the attacher revokes a URL that comes back after it has gone.
        QCoro::Task<std::optional<std::string>> asking = attacher->streamUrl(m_media, this);
        url = co_await std::move(asking);
    } catch (const std::exception&) {
        if (self) fail(QString::fromUtf8(kCannotPlay));
        co_return;
    }
    if (!self) {
        // The destructor ran before m_url was set and so had nothing to revoke; this URL has to be
        // given back here.
        if (url) attacher->stopStreaming(*url);
        co_return;
    }
    if (!url) {
        fail(QString::fromUtf8(kLocked));
        co_return;
    }
    m_url = url;
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    m_playback = new FreshPlayback(m_player);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] {
        // Once the note is ready, a player error leaves the controls in place instead of replacing
        // them with the failure text.
        if (!m_ready) fail(QString::fromUtf8(kCannotPlay));
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia && !m_ready) return fail(QString::fromUtf8(kCannotPlay));
        // A stream reports itself buffered as soon as its first bytes arrive, seconds
        // before the player has read the note's index and readied its sound output: Play
        // pressed then stays silent, with its clock at 00:00, until that is done. Play is
        // offered once the player is loaded (it knows the note and its length).
        if (!m_ready && !m_error && status == QMediaPlayer::LoadedMedia) {
            m_ready = true;
            m_loading = false;
            m_pages->setCurrentIndex(1);
        }
        refresh();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this] { refresh(); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this] { refresh(); });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this] { refresh(); });
    // Set after every connection is made, so that no status or error signal from loading is
    // missed.
    m_player->setSource(QUrl(QString::fromStdString(*url)));
}

// The first failure wins and later ones are ignored. Clearing m_ready makes player() null again,
// and the status label on page 0 now carries the error text.
void AudioPlayerBar::fail(const QString& text) {
    if (m_error) return;
    m_error = text;
    m_loading = false;
    m_ready = false;
    m_status->setText(text);
    m_pages->setCurrentIndex(0);
    emit stateChanged();
}

void AudioPlayerBar::togglePlay() {
    QMediaPlayer* playing = player();
    if (!playing) return;
    if (playing->playbackState() == QMediaPlayer::PlayingState) {
        playing->pause();
    } else {
        // At the end, play starts again from the beginning.
        m_playback->play();
    }
    refresh();
}

void AudioPlayerBar::seek(double fraction) {
    QMediaPlayer* playing = player();
    if (!playing) return;
    playing->setPosition(static_cast<qint64>(static_cast<double>(playing->duration()) * std::clamp(fraction, 0.0, 1.0)));
    refresh();
}

void AudioPlayerBar::setSpeed(double speed) {
    if (QMediaPlayer* playing = player()) playing->setPlaybackRate(speed);
    m_speed = speed;
    for (int i = 0; i < m_speeds->count(); ++i) {
        // Exact comparison of doubles works for a speed taken from the menu, since the item data
        // holds the very same value. A speed that is not listed still applies, but leaves the
        // menu's selection as it was.
        if (m_speeds->itemData(i).toDouble() == speed) m_speeds->setCurrentIndex(i);
    }
    emit stateChanged();
}

// Runs on each position change as well as on user actions, so stateChanged is emitted repeatedly
// during playback. The guard is on m_player, not player(), because signals also arrive while the
// note is still loading.
void AudioPlayerBar::refresh() {
    if (!m_player) return;
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_play->setIcon(MaterialIcons::icon(playing ? mediaglyph::kPause : mediaglyph::kPlay, Tone::Accent));
    m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_play->setAccessibleName(m_play->toolTip());
    m_strip->setFraction(playedFraction(m_player->position(), m_player->duration()));
    m_clock->setText(QString::fromStdString(formatClock(std::chrono::milliseconds(m_player->position()))));
    emit stateChanged();
}

}  // namespace ostrel
