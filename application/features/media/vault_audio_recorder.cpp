#include "application/features/media/vault_audio_recorder.h"

#include <QFile>
#include <QPointer>

#include <fstream>
#include <system_error>

#include "application/core/clock.h"
#include "application/data/files/private_files.h"

namespace ostrel {

VaultAudioRecorder::VaultAudioRecorder(std::unique_ptr<PlatformAudioRecorder> platform, std::filesystem::path folder,
                                       RecordingClock::TimeSource now, QObject* parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_folder(std::move(folder)),
      m_now(now ? std::move(now) : wallClockOf(systemClock())),
      m_clock(m_now) {}

VaultAudioRecorder::~VaultAudioRecorder() {
    listen(false);
    if (m_recording) wipe(*m_recording);
    if (m_review) wipe(*m_review);
}

std::string VaultAudioRecorder::fileNameFor(std::int64_t ms) {
    return "ostrel-recording-" + std::to_string(ms) + ".m4a";
}

QCoro::Task<bool> VaultAudioRecorder::canRecord() {
    try {
        QCoro::Task<bool> asking = m_platform->hasPermission();
        co_return co_await std::move(asking);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> VaultAudioRecorder::notStarted(StartFailure otherwise) {
    QPointer<VaultAudioRecorder> self(this);
    bool present = true;
    try {
        QCoro::Task<bool> looking = m_platform->hasMicrophone();
        present = co_await std::move(looking);
    } catch (const std::exception&) {
        // Unknown whether a microphone is there: the start fails as `otherwise` says.
    }
    if (self) m_startFailure = present ? otherwise : StartFailure::noMicrophone;
    co_return false;
}

QCoro::Task<bool> VaultAudioRecorder::start() {
    if (m_recording) co_return true;
    m_startFailure = StartFailure::none;
    QPointer<VaultAudioRecorder> self(this);
    QCoro::Task<bool> asking = canRecord();
    const bool allowed = co_await std::move(asking);
    if (!self) co_return false;
    if (!allowed) {
        QCoro::Task<bool> telling = notStarted(StartFailure::refused);
        co_return co_await std::move(telling);
    }
    std::filesystem::path file;
    bool started = false;
    try {
        PrivateFiles::makePrivateFolder(m_folder);
        file = m_folder / fileNameFor(m_now());
        // Made here, owner-only, before the platform writes into it: a recorder that
        // creates its own file gives it whatever mode its library likes.
        QFile created(PrivateFiles::qtPath(file));
        PrivateFiles::createExclusive(created);
        created.close();
        QCoro::Task<void> starting = m_platform->start(PlatformAudioRecorder::Settings{}, file);
        co_await std::move(starting);
        started = true;
    } catch (const std::exception&) {
        if (!file.empty()) wipe(file);
    }
    if (!self) co_return false;
    if (!started) {
        QCoro::Task<bool> telling = notStarted(StartFailure::failed);
        co_return co_await std::move(telling);
    }
    m_recording = file;
    m_clock.start();
    listen(true);
    co_return true;
}

QCoro::Task<void> VaultAudioRecorder::pause() {
    if (!m_recording || m_clock.paused()) co_return;
    QPointer<VaultAudioRecorder> self(this);
    try {
        QCoro::Task<void> pausing = m_platform->pause();
        co_await std::move(pausing);
    } catch (const std::exception&) {
        co_return;
    }
    if (self) m_clock.pause();
}

QCoro::Task<void> VaultAudioRecorder::resume() {
    if (!m_recording || !m_clock.paused()) co_return;
    QPointer<VaultAudioRecorder> self(this);
    try {
        QCoro::Task<void> resuming = m_platform->resume();
        co_await std::move(resuming);
    } catch (const std::exception&) {
        co_return;
    }
    if (self) m_clock.resume();
}

QCoro::Task<std::optional<std::filesystem::path>> VaultAudioRecorder::stopForReview() {
    // Taken first, so that a call that starts while this one waits finds nothing to do.
    const std::optional<std::filesystem::path> file = m_recording;
    m_recording.reset();
    m_clock.stop();
    listen(false);
    if (!file) co_return std::nullopt;
    QPointer<VaultAudioRecorder> self(this);
    try {
        QCoro::Task<void> stopping = m_platform->stop();
        co_await std::move(stopping);
    } catch (const std::exception&) {
        wipe(*file);
        co_return std::nullopt;
    }
    if (!self) {
        wipe(*file);
        co_return std::nullopt;
    }
    std::error_code error;
    if (!std::filesystem::exists(*file, error)) co_return std::nullopt;
    // A pipeline that had not written its first sample yet leaves a well-formed file
    // with no sound in it: nothing was recorded.
    if (m_platform->recorded() <= std::chrono::milliseconds::zero()) {
        wipe(*file);
        co_return std::nullopt;
    }
    // Should the platform have put a file of its own in its place, it is owner-only too.
    std::filesystem::permissions(*file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (m_review && *m_review != *file) wipe(*m_review);
    m_review = file;
    co_return std::optional<std::filesystem::path>(file);
}

QCoro::Task<std::optional<Bytes>> VaultAudioRecorder::readReview() {
    if (!m_review) co_return std::nullopt;
    std::ifstream in(*m_review, std::ios::binary);
    if (!in) co_return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    co_return bytes;
}

QCoro::Task<void> VaultAudioRecorder::discardReview() {
    const std::optional<std::filesystem::path> file = m_review;
    m_review.reset();
    if (file) wipe(*file);
    co_return;
}

QCoro::Task<void> VaultAudioRecorder::cancel() {
    const std::optional<std::filesystem::path> file = m_recording;
    m_recording.reset();
    m_clock.stop();
    listen(false);
    if (!file) co_return;
    QPointer<VaultAudioRecorder> self(this);
    try {
        QCoro::Task<void> cancelling = m_platform->cancel();
        co_await std::move(cancelling);
    } catch (const std::exception&) {
        // The file goes all the same.
    }
    wipe(*file);
}

void VaultAudioRecorder::wipe(const std::filesystem::path& file) {
    try {
        PrivateFiles::removeZeroed(file);
    } catch (const std::filesystem::filesystem_error&) {
        // Already gone, or the system refused: the recording is dropped either way, and
        // there is nothing more to try here.
    } catch (const std::system_error&) {
        // The same, raised by the zero overwrite before the unlink.
    }
}

void VaultAudioRecorder::listen(bool on) {
    if (!on) {
        m_platform->listenToLevels(kLevelInterval, {});
        return;
    }
    QPointer<VaultAudioRecorder> self(this);
    m_platform->listenToLevels(kLevelInterval, [self](double dbfs) {
        if (self) emit self->level(normalizeDbfs(dbfs));
    });
}

}  // namespace ostrel
