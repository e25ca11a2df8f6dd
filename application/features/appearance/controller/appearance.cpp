/*
 * Stores a picked image under a timestamped name, makes it the background setting and clears out
 * earlier photos. The name check is shared by lookup and deletion, so both accept the same files.
 * Storing runs in a fixed order: write the file, save the setting, delete the others, notify. A
 * failure before the setting is saved therefore leaves the earlier photo in place.
 */
#include "application/features/appearance/controller/appearance.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>
#include <string>
#include <system_error>

#include "application/data/files/private_files.h"
#include "application/data/settings/app_settings.h"
#include "application/services/media_source.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

namespace {

constexpr std::string_view kPrefix = "theme_bg_";
constexpr std::string_view kSuffix = ".img";
// Milliseconds since the epoch fit in 19 digits.
constexpr std::size_t kMaxDigits = 19;

// Deletes every photo file in the folder but `keep`; false when one of them stays (a
// folder that does not exist holds none).
bool deleteOtherPhotos(const std::filesystem::path& folder, const std::string& keep) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return error == std::errc::no_such_file_or_directory;
    bool deleted = true;
    for (const std::filesystem::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // Files of other names in the folder are passed over and do not affect the result.
        if (name == keep || !isBackgroundPhotoName(name)) continue;
        std::error_code removing;
        // A directory with a matching name is left alone and not counted as a failure. One failed
        // removal does not stop the loop.
        if (entry.is_regular_file(removing)) std::filesystem::remove(entry.path(), removing);
        if (removing) deleted = false;
    }
    return deleted;
}

}  // namespace

// No directory entry has an empty name, so an empty `keep` spares no photo.
bool deleteBackgroundPhotos(const std::filesystem::path& folder) { return deleteOtherPhotos(folder, {}); }

bool isBackgroundPhotoName(std::string_view name) {
    // Prefix and suffix take 13 characters, so a name needs at least 14, which guarantees one
    // digit or more. "theme_bg_.img" is refused, "theme_bg_7.img" accepted.
    if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.size() > kMaxDigits) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::filesystem::path> backgroundPhotoFile(const AppSettings& settings,
                                                         const std::filesystem::path& folder) {
    if (settings.background != "photo" || !settings.backgroundPhoto) return std::nullopt;
    // Checked before the join, because joining an absolute path would replace the folder
    // altogether.
    if (!isBackgroundPhotoName(*settings.backgroundPhoto)) return std::nullopt;
    const std::filesystem::path file = folder / *settings.backgroundPhoto;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

QCoro::Task<bool> Appearance::pickBackgroundPhoto() {
    // Copied into the coroutine, which uses only this copy from here on and so does not reach into
    // the object after a suspension.
    Services services = m_services;
    QCoro::Task<std::optional<CapturedMedia>> picking = services.media->pick(domain::MediaKind::image);
    std::optional<CapturedMedia> picked = co_await std::move(picking);
    if (!picked) co_return false;

    const std::string name = std::string(kPrefix) + std::to_string(services.nowMs()) + std::string(kSuffix);
    // The support folder, private from its first moment like every folder of the program's.
    PrivateFiles::makePrivateFolder(services.folder);
    // QSaveFile writes to a temporary file and puts it under the final name at commit(), so a
    // throw before that leaves no partial photo under that name.
    QSaveFile file(QString::fromStdString((services.folder / name).string()));
    // Owner-only, as every file the program writes: a photo can show what the vault holds.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::runtime_error("the photo could not be stored");
    }
    const auto* data = reinterpret_cast<const char*>(picked->bytes.data());
    if (file.write(data, static_cast<qint64>(picked->bytes.size())) != static_cast<qint64>(picked->bytes.size()) ||
        !file.commit()) {
        throw std::runtime_error("the photo could not be stored");
    }

    QCoro::Task<> choosing = services.settings->setBackground("photo", name);
    co_await std::move(choosing);
    deleteOtherPhotos(services.folder, name);
    if (services.photoChanged) services.photoChanged();
    co_return true;
}

}  // namespace ostrel
