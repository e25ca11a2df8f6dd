/*
 * Chooses between resuming the player at once and loading its source again, by how long it has
 * been idle. The constructor's handlers restart the idle clock when the player leaves the playing
 * state or has loaded, and play() compares that clock with kLongIdle: after 1500 ms it resumes,
 * after 2500 ms it reloads and a one-time handler seeks and plays.
 */
#include "application/features/media/fresh_playback.h"

#include <QMediaPlayer>
#include <QUrl>

#include <memory>

namespace ostrel {

FreshPlayback::FreshPlayback(QMediaPlayer* player) : QObject(player), m_player(player) {
    m_idle.start();
    connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state != QMediaPlayer::PlayingState) m_idle.start();
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia && m_player->playbackState() != QMediaPlayer::PlayingState) {
            m_idle.start();
        }
    });
}

void FreshPlayback::play() {
    QMediaPlayer& player = *m_player;
    // A duration of 0 means it is not known yet, so position 0 must not count as the end.
    const bool atEnd = player.duration() > 0 && player.position() >= player.duration();
    if (std::chrono::milliseconds(m_idle.elapsed()) < kLongIdle) {
        if (atEnd) player.setPosition(0);
        player.play();
        return;
    }
    const qint64 from = atEnd ? 0 : player.position();
    const QUrl source = player.source();
    player.setSource(QUrl());
    player.setSource(source);
    // A position set while the source loads is lost: it is set once the player has
    // loaded, and play follows.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&player, &QMediaPlayer::mediaStatusChanged, this, [&player, from, once](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) QObject::disconnect(*once);
        if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) return;
        // Disconnected before the seek, so a BufferedMedia status that follows LoadedMedia does
        // not seek back a second time.
        QObject::disconnect(*once);
        if (from > 0) player.setPosition(from);
        player.play();
    });
}

}  // namespace ostrel
