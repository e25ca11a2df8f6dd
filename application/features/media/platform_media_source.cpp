/*
 * Lets the user pick a file in a dialog and returns its bytes, MIME type and path; it also answers
 * whether audio can be recorded and deletes a file by path. The media kind runs through the whole
 * pick: it chooses the dialog's filter and then the table that types the file. Cancelling gives an
 * empty result, while a file that cannot be opened raises an exception.
 */
#include "application/features/media/platform_media_source.h"

#include <QFile>
#include <QFileDialog>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

namespace ostrel {

namespace {

using domain::MediaKind;

QString filterFor(MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.bmp)");
        case MediaKind::video: return QStringLiteral("Videos (*.mp4 *.mov *.webm *.mkv *.m4v)");
        case MediaKind::audio:
            return QStringLiteral("Photos and videos (*.png *.jpg *.jpeg *.gif *.webp *.heic *.mp4 *.mov *.webm)");
        case MediaKind::file: return QStringLiteral("All files (*)");
    }
    return QStringLiteral("All files (*)");
}

// Loads the whole file into memory; an empty file gives empty bytes. pick does not catch the
// exception, so it reaches whoever awaits the pick.
Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("the picked file cannot be read");
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The parent is held weakly: if it has gone by the time of a pick, the dialog opens without one.
PlatformMediaSource::PlatformMediaSource(CanRecord canRecord, QWidget* dialogParent)
    : m_canRecord(std::move(canRecord)), m_dialogParent(dialogParent) {}

std::string PlatformMediaSource::mimeFor(MediaKind kind, const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // Without a dot the whole path is looked up, which normally matches nothing and gives the
    // fallback. "/tmp/Scan.PDF" gives "pdf" once lowered, and so "application/pdf" for a file
    // field.
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    // Taken as unsigned char because tolower is undefined for the negative values a plain char may
    // hold in non-ASCII names.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    using Table = std::map<std::string, std::string>;
    // "jpg" and "jpeg" need no entry: the fallback for images is already their type. "mp4" relies
    // on the video fallback in the same way.
    static const Table image{{"png", "image/png"}, {"gif", "image/gif"}, {"webp", "image/webp"}, {"heic", "image/heic"}};
    static const Table video{{"mov", "video/quicktime"}, {"webm", "video/webm"}};
    static const Table audio{{"mp3", "audio/mpeg"}, {"wav", "audio/wav"}};
    static const Table file{
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"text", "text/plain"},
        {"log", "text/plain"},
        {"md", "text/plain"},
        {"csv", "text/csv"},
        {"json", "application/json"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"zip", "application/zip"}};
    const auto look = [&ext](const Table& table, const char* otherwise) {
        const auto found = table.find(ext);
        return found == table.end() ? std::string(otherwise) : found->second;
    };
    switch (kind) {
        case MediaKind::image: return look(image, "image/jpeg");
        case MediaKind::video: return look(video, "video/mp4");
        case MediaKind::audio: return look(audio, "audio/mp4");
        case MediaKind::file: return look(file, "application/octet-stream");
    }
    // Reached only by a value outside the enumerators.
    return "application/octet-stream";
}

QCoro::Task<std::optional<CapturedMedia>> PlatformMediaSource::pick(MediaKind kind) {
    // Opened without blocking the event loop; the dialog goes when it is answered.
    QPointer<QFileDialog> dialog = new QFileDialog(m_dialogParent, QString(), QString(), filterFor(kind));
    dialog->setObjectName(kDialogName);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->open();
    // open() returns at once and the answer comes through the event loop, so finished cannot slip
    // by before this wait is set up. Minus one means no time limit.
    QCoro::Task<std::optional<int>> answering = qCoro(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    const std::optional<int> result = co_await std::move(answering);
    // The dialog can be destroyed along with its parent while the wait lasts; that counts as
    // cancelled.
    if (!dialog) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result.value_or(QDialog::Rejected) != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    const std::string path = chosen.front().toStdString();
    CapturedMedia picked{readWhole(path), mimeFor(kind, path), path};
    co_return picked;
}

QCoro::Task<std::optional<CapturedMedia>> PlatformMediaSource::capture(MediaKind) { co_return std::nullopt; }

QCoro::Task<bool> PlatformMediaSource::canCapture(MediaKind kind) {
    // An empty m_canRecord must be caught here, since calling it would throw.
    if (kind != MediaKind::audio || !m_canRecord) co_return false;
    // Covers both the call and the wait, so a test that fails in either place reads as "cannot
    // record" and the caller sees no exception.
    try {
        QCoro::Task<bool> asking = m_canRecord();
        const bool can = co_await std::move(asking);
        co_return can;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> PlatformMediaSource::deleteOriginal(std::string path) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present, and remove then takes the link itself, not its target. A missing path, or one that
    // cannot be examined, gives false.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) co_return false;
    const bool removed = std::filesystem::remove(path, error);
    co_return removed && !error;
}

}  // namespace ostrel
