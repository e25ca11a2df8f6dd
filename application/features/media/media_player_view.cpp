/*
 * Builds the playback controls for one stream URL and runs them from the signals of a media
 * player. The constructor sets the source last, and once the media is loaded the controls are
 * enabled and playback starts by itself. From then on changes of status, position, duration and
 * playback state go through refresh(), which brings the controls in line with the player and tells
 * listeners. The first failure clears the source and puts a notice where the controls were, for
 * the rest of the view's life.
 */
#include "application/features/media/media_player_view.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <chrono>

#include "application/features/media/media_glyphs.h"
#include "application/features/media/waveform.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

MediaPlayerView::MediaPlayerView(const QString& url, bool audio, QWidget* parent) : QWidget(parent), m_audio(audio) {
    setObjectName(QStringLiteral("mediaPlayerView"));
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* layout = new QVBoxLayout(this);
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    if (audio) {
        QLabel* icon = glyphLabel(mediaglyph::kEqualizer, QStringLiteral("Audio"),
                                  type.bodySmall.withTone(Tone::Muted), 64, m_body);
        icon->setAlignment(Qt::AlignCenter);
        icon->setContentsMargins(32, 32, 32, 32);
        column->addWidget(icon);
    } else {
        // m_video stays null for audio, and that null is what later keeps the player from being
        // given a video output.
        m_video = new QVideoWidget(m_body);
        m_video->setAspectRatioMode(Qt::KeepAspectRatio);
        m_video->setMinimumSize(160, 120);
        column->addWidget(m_video, 1);
    }
    column->addSpacing(16);
    auto* controls = new QHBoxLayout();
    controls->setContentsMargins(16, 0, 16, 0);
    m_play = iconButton(mediaglyph::kPlay, QStringLiteral("Play"), Tone::Accent, m_body);
    m_seek = new QSlider(Qt::Horizontal, m_body);
    m_seek->setAccessibleName(QStringLiteral("Position"));
    m_seek->setObjectName(QStringLiteral("seekBar"));
    m_clock = textLabel(QStringLiteral("00:00 / 00:00"), type.labelSmall.withTone(Tone::Muted), m_body);
    m_clock->setObjectName(QStringLiteral("playerClock"));
    controls->addWidget(m_play);
    controls->addWidget(m_seek, 1);
    controls->addSpacing(12);
    controls->addWidget(m_clock);
    column->addLayout(controls);
    layout->addWidget(m_body);
    // The controls stay dead until the media is loaded; the status handler below enables them.
    m_body->setEnabled(false);

    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    if (m_video) m_player->setVideoOutput(m_video);
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& why) { showFailure(why); });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // The same failure may also arrive through errorOccurred; showFailure() keeps whichever
        // comes first. It emits stateChanged itself, so refresh() is skipped here.
        if (status == QMediaPlayer::InvalidMedia) return showFailure(m_player->errorString());
        // Starts playback once only. A later loaded or buffered status finds m_started set, so it
        // cannot resume a player that the user has paused.
        if (!m_started && (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) {
            m_started = true;
            m_body->setEnabled(true);
            m_player->play();
        }
        refresh();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this] { refresh(); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this] { refresh(); });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this] { refresh(); });
    connect(m_play, &QToolButton::clicked, this, [this] {
        // Only plays or pauses; the seek bar is what moves the position.
        if (m_player->playbackState() == QMediaPlayer::PlayingState) m_player->pause();
        else m_player->play();
    });
    // sliderMoved comes from the user's drag and not from setValue(), so the position updates made
    // in refresh() do not turn into seeks.
    connect(m_seek, &QSlider::sliderMoved, this, [this](int value) { m_player->setPosition(value); });
    // Set after all the connections, so that no early status or error is missed.
    m_player->setSource(QUrl(url));
}

MediaPlayerView::~MediaPlayerView() {
    // Stopping can emit player signals, whose handlers use the widgets. Done here, they still run
    // on a whole object, before the base class deletes the children.
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
}

void MediaPlayerView::showFailure(const QString& why) {
    if (m_failure) return;
    // Recorded before the player is stopped: stop() and setSource() may signal back into this
    // class, and by then a second failure must return at once and failed() must already be true.
    m_failure = why;
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
    const OstrelTypography& type = OstrelTheme::current().text;
    m_body->hide();
    // A child of the view and not of m_body, which has just been hidden with everything in it.
    auto* notice = new QWidget(this);
    notice->setObjectName(QStringLiteral("playFailed"));
    auto* column = new QVBoxLayout(notice);
    QLabel* icon =
        glyphLabel(mediaglyph::kError, QStringLiteral("Error"), type.bodySmall.withTone(Tone::Muted), 40, notice);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* title = textLabel(QString::fromUtf8(kFailedTitle), type.titleMedium, notice);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* line = textLabel(QString::fromUtf8(kFailedLine), type.bodySmall.withTone(Tone::Muted), notice);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    column->addWidget(line);
    layout()->addWidget(notice);
    emit stateChanged();
}

void MediaPlayerView::refresh() {
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_play->setIcon(MaterialIcons::icon(playing ? mediaglyph::kPause : mediaglyph::kPlay, Tone::Accent));
    m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_play->setAccessibleName(m_play->toolTip());
    const auto duration = static_cast<int>(m_player->duration());
    // The slider counts in milliseconds. The range goes first because a slider clamps its value to
    // it; while the duration is still 0, the handle stays at 0.
    m_seek->setRange(0, duration);
    // While the user holds the handle it is left alone, or playback would pull it out from under
    // the drag.
    if (!m_seek->isSliderDown()) m_seek->setValue(static_cast<int>(m_player->position()));
    m_clock->setText(QString::fromStdString(formatClock(std::chrono::milliseconds(m_player->position())) + " / " +
                                            formatClock(std::chrono::milliseconds(m_player->duration()))));
    emit stateChanged();
}

}  // namespace ostrel
