/*
 * Gives the user a plaintext copy of an attachment in a file they pick. The name helpers turn the
 * stored name and MIME type into a suggested file name; the export coroutine reads the bytes when
 * the caller gave none, offers that name in a save dialog and writes the answer. A cancelled
 * dialog, a failed open and a finished write attempt each wipe the plaintext buffer before the
 * coroutine ends.
 */
#include "application/features/media/media_export.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <QCoro/QCoroSignal>

#include <map>
#include <stdexcept>

#include "application/features/media/media_attacher.h"
#include "crypto/common/wipe.h"

namespace ostrel {

namespace {

// Compares with six literal characters instead of asking the locale. For blank text the first loop
// runs up to the end and the second stops at once, so the result is "".
std::string trimmed(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && space(text[from])) ++from;
    while (to > from && space(text[to - 1])) --to;
    return text.substr(from, to - from);
}

}  // namespace

std::string MediaExportNames::sanitize(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Works on single bytes, so the length is kept and a two-byte UTF-8 letter becomes "__".
        // Path separators go as well: "a/b.png" becomes "a_b.png".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-' || c == ' ';
        if (!keep) c = '_';
    }
    return out;
}

std::string MediaExportNames::extForMime(const std::string& mime) {
    static const std::map<std::string, std::string> table{
        {"image/png", ".png"},      {"image/gif", ".gif"},        {"image/webp", ".webp"},
        {"image/heic", ".heic"},    {"image/jpeg", ".jpg"},       {"video/quicktime", ".mov"},
        {"video/webm", ".webm"},    {"video/mp4", ".mp4"},        {"audio/mpeg", ".mp3"},
        {"audio/wav", ".wav"},      {"audio/mp4", ".m4a"},        {"application/pdf", ".pdf"},
        {"text/plain", ".txt"},     {"text/csv", ".csv"},         {"application/json", ".json"}};
    // The match is exact and case-sensitive: "image/PNG" or a type with parameters finds no entry.
    const auto found = table.find(mime);
    return found == table.end() ? std::string() : found->second;
}

std::string MediaExportNames::defaultBase(const MediaAttachment& media) {
    if (media.isImage()) return "ostrel-image";
    if (media.isVideo()) return "ostrel-video";
    if (media.mime.starts_with("audio/")) return "ostrel-audio";
    if (media.isPdf()) return "ostrel-document";
    return "ostrel-file";
}

std::string MediaExportNames::exportName(const MediaAttachment& media) {
    const std::string name = trimmed(media.fileName);
    // A dot anywhere counts as an extension already present: "scan.pdf" stays as it is, while
    // "scan" of type application/pdf becomes "scan.pdf".
    if (!name.empty() && name.find('.') != std::string::npos) return sanitize(name);
    const std::string base = name.empty() ? defaultBase(media) : sanitize(name);
    return base + extForMime(media.mime);
}

QCoro::Task<std::optional<std::string>> MediaExport::exportMedia(QWidget* parent, ShowMessage showMessage,
                                                                 MediaAttacher& attacher, MediaAttachment media,
                                                                 std::optional<Bytes> bytes) {
    // The message area is taken before any wait, so the message still shows when the
    // screen went meanwhile.
    const ShowMessage show = std::move(showMessage);
    if (!bytes) {
        QCoro::Task<std::optional<Bytes>> reading = attacher.read(media);
        bytes = co_await std::move(reading);
    }
    if (!bytes || bytes->empty()) {
        if (show) show(QString::fromUtf8(kUnreadable), kMessageMs);
        co_return std::nullopt;
    }

    // As a child of the parent the dialog can be destroyed during the wait; the QPointer is then
    // null and is tested before each later use.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(kDialogName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(QString::fromStdString(MediaExportNames::exportName(media)));
    dialog->open();
    QCoro::Task<std::optional<int>> answering = qCoro(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    const std::optional<int> result = co_await std::move(answering);
    // The selection is copied out before the dialog is let go.
    const QStringList chosen = dialog ? dialog->selectedFiles() : QStringList();
    if (dialog) dialog->deleteLater();
    if (result.value_or(QDialog::Rejected) != QDialog::Accepted || chosen.isEmpty()) {
        crypto::wipe(*bytes);
        co_return std::nullopt;
    }

    const QString path = chosen.front();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        crypto::wipe(*bytes);
        throw std::runtime_error("the export cannot be written: " + file.errorString().toStdString());
    }
    const auto size = static_cast<qint64>(bytes->size());
    // A short write counts as a failure, and flush() brings out errors that buffering would hide
    // until close. The wipe comes before the throw, so both outcomes reach it.
    const bool written = file.write(reinterpret_cast<const char*>(bytes->data()), size) == size && file.flush();
    crypto::wipe(*bytes);
    if (!written) throw std::runtime_error("the export cannot be written: " + file.errorString().toStdString());
    co_return path.toStdString();
}

}  // namespace ostrel
