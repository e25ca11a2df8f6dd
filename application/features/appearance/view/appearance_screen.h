#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace ostrel {

class Appearance;
class ColorField;
class SegmentedChoice;
class Settings;
template <class T>
class HolderWatch;

// "Colour & background": the accent, the app icon's colours, the app's background colour
// and the wallpaper, with a preview of the chosen photo. It keeps nothing of its own and
// follows the preferences, so every change shows at once.
class AppearanceScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Colour & background");
    static inline const QString kAccent = QStringLiteral("Accent");
    static inline const QString kAccentNote =
        QStringLiteral("The colour used for highlights, buttons and the folder tree.");
    static inline const QString kIconColour = QStringLiteral("App icon colour");
    static inline const QString kIconColourNote = QStringLiteral("The mark on the app icon. (Applies live on macOS.)");
    static inline const QString kIconBackground = QStringLiteral("App icon background");
    static inline const QString kIconBackgroundNote =
        QStringLiteral("The tile behind the app icon. (Applies live on macOS.)");
    static inline const QString kAppBackground = QStringLiteral("App background");
    static inline const QString kAppBackgroundNote = QStringLiteral(
        "The app's background colour. A profile shows its own colour (set on the profile) when you open its tab or "
        "sign in as it; this is your master colour. Choose None to use the wallpaper below.");
    static inline const QString kWallpaper = QStringLiteral("Wallpaper");
    static inline const QString kWallpaperNote = QStringLiteral("Used when App background is None.");
    static inline const QString kPainted = QStringLiteral("Painted");
    static inline const QString kFlat = QStringLiteral("Flat");
    static inline const QString kPhoto = QStringLiteral("Photo");
    static inline const QString kNoPhoto = QStringLiteral("No photo chosen yet");
    static inline const QString kChoose = QStringLiteral("Choose from library");
    static inline const QString kChange = QStringLiteral("Change photo");
    static inline const QString kNothingPicked = QStringLiteral("No photo chosen.");
    static inline const QString kLocalOnly = QStringLiteral("Stored on this device only — never synced.");

    struct Inputs {
        // Taken as the screen's own.
        HolderWatch<Settings>* settings = nullptr;
        std::shared_ptr<Appearance> appearance;
        // The chosen photo's file, when there is one to show.
        std::function<std::optional<std::filesystem::path>()> photoFile;
    };

    explicit AppearanceScreen(Inputs inputs, QWidget* parent = nullptr);

    ColorField* field(const QString& slot) const;
    SegmentedChoice* wallpaper() const { return m_wallpaper; }
    // The photo preview (with its button and note); hidden unless the style is "photo".
    QWidget* photoSection() const { return m_photoSection; }
    // The photo shown in the preview, or none.
    const std::optional<std::filesystem::path>& shownPhoto() const { return m_shownPhoto; }

private:
    void refresh();
    void chooseWallpaper(const QString& style);
    void pickPhoto();
    std::shared_ptr<Settings> settings() const;

    Inputs m_inputs;
    ColorField* m_accent = nullptr;
    ColorField* m_iconColor = nullptr;
    ColorField* m_iconBackground = nullptr;
    ColorField* m_appBackground = nullptr;
    SegmentedChoice* m_wallpaper = nullptr;
    QWidget* m_photoSection = nullptr;
    QWidget* m_photoBox = nullptr;
    QPushButton* m_photoButton = nullptr;
    std::optional<std::filesystem::path> m_shownPhoto;
};

}  // namespace ostrel
