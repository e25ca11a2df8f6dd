#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

// A profile as the backdrop sees it: its id and its stored colour id.
struct BackdropProfile {
    QString id;
    QString colorId;
};

// Everything the backdrop follows: the appearance preferences, the open session, the
// vault browser's visible profiles and active tab, and the chosen photo.
struct BackdropSource {
    QString appBackgroundId;                    // "" when unset or while settings load
    QString wallpaper = QStringLiteral("mesh");  // "mesh", "flat" or "photo"; "mesh" while settings load
    bool sessionOpen = false;
    bool sessionIsMaster = false;
    QString sessionIdentityId;
    QList<BackdropProfile> visibleProfiles;  // empty while they load
    std::optional<QString> activeProfileTab;
    std::optional<QString> photoPath;  // the background image, when one is usable

    bool operator==(const BackdropSource&) const = default;
};

enum class BackdropKind { Color, Flat, Photo, Mesh };

struct BackdropChoice {
    BackdropKind kind = BackdropKind::Mesh;
    QColor color;       // for Color
    QString photoPath;  // for Photo

    bool operator==(const BackdropChoice&) const = default;
};

// The colour id in force: a master (or no session) sees the active profile tab's colour,
// else the app background; a profile's own session always sees its profile's colour.
QString appBackgroundColorId(const BackdropSource& source);

// What to draw: a colour when the colour id reads as one, else the wallpaper style;
// "photo" without a photo, and any unknown style, fall back to the glows.
BackdropChoice chooseBackdrop(const BackdropSource& source);

}  // namespace ostrel
