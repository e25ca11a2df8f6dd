#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/media/media_attachment.h"
#endif

class QAudioOutput;
class QComboBox;
class QLabel;
class QMediaPlayer;
class QStackedLayout;
class QToolButton;

namespace ostrel {

class FreshPlayback;
class MediaAttacher;
class WaveformStrip;

// A voice note played inline: play/pause, the waveform as a seek strip, the clock and a
// speed menu. The audio comes from a loopback stream URL of the attacher, revoked when
// the bar goes; it is never written to disk in the clear.
class AudioPlayerBar : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kLocked = "Unlock the vault to play this.";
    static constexpr const char* kCannotPlay = "Could not play this audio.";

    AudioPlayerBar(std::shared_ptr<MediaAttacher> attacher, MediaAttachment media, QWidget* parent = nullptr);
    ~AudioPlayerBar() override;

    // The stored waveform's bars, or 40 placeholder bars seeded by the id.
    static std::vector<double> shapeFor(const MediaAttachment& media);

    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<std::string>& streamUrl() const { return m_url; }
    QMediaPlayer* player() const { return m_ready ? m_player : nullptr; }
    double speed() const { return m_speed; }
    void setSpeed(double speed);
    void togglePlay();
    void seek(double fraction);

signals:
    void stateChanged();

private:
    QCoro::Task<void> openStream();
    void fail(const QString& text);
    void refresh();

    std::shared_ptr<MediaAttacher> m_attacher;
    MediaAttachment m_media;
    std::optional<std::string> m_url;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    FreshPlayback* m_playback = nullptr;  // the player's child
    bool m_ready = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    double m_speed = 1.0;
    QStackedLayout* m_pages = nullptr;
    QLabel* m_status = nullptr;
    QToolButton* m_play = nullptr;
    WaveformStrip* m_strip = nullptr;
    QLabel* m_clock = nullptr;
    QComboBox* m_speeds = nullptr;
};

}  // namespace ostrel
