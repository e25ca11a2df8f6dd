#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

class MediaSource;
class Settings;
struct AppSettings;

// The background photo is kept as a plain, unencrypted copy in the application-support
// folder ("theme_bg_" + milliseconds + ".img"). Only a bare name of exactly that shape is
// ever read or deleted: the stored name is data like any other row, and a name with a
// folder part or of another shape must never steer a read or a delete elsewhere.
bool isBackgroundPhotoName(std::string_view name);

// Deletes every background photo file in the folder; false when one of them could not be.
bool deleteBackgroundPhotos(const std::filesystem::path& folder);

// The photo the preferences show: its file when the style is "photo", a valid photo name
// is set and the file exists; none otherwise.
std::optional<std::filesystem::path> backgroundPhotoFile(const AppSettings& settings,
                                                         const std::filesystem::path& folder);

// Stores a background photo the user picks and makes it the wallpaper.
class Appearance {
public:
    struct Services {
        std::shared_ptr<MediaSource> media;
        std::shared_ptr<Settings> settings;
        // Where the photo files live.
        std::filesystem::path folder;
        std::function<std::int64_t()> nowMs;
        // Called once a new photo is stored, so whatever shows the photo reads it again.
        std::function<void()> photoChanged;
    };

    explicit Appearance(Services services) : m_services(std::move(services)) {}

    // Lets the user pick an image; true when it was stored and chosen, false when nothing
    // was picked. Every earlier photo file is deleted afterwards (failures ignored), also
    // those no setting names any more, so no unencrypted copy is left behind. A failed
    // write throws and leaves the preferences as they were.
    QCoro::Task<bool> pickBackgroundPhoto();

private:
    Services m_services;
};

}  // namespace ostrel
