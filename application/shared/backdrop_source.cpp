/*
 * Settles the backdrop in two steps: first which colour id is in force for the session, then
 * whether that id reads as a colour or the wallpaper style decides.
 */
#include "application/shared/backdrop_source.h"

#include "application/theme/color_value.h"

namespace ostrel {

namespace {

QString colorOfProfile(const BackdropSource& source, const QString& id) {
    for (const BackdropProfile& profile : source.visibleProfiles) {
        if (profile.id == id) return profile.colorId;
    }
    // An id not found, as while the profiles still load, gives an empty colour id.
    return {};
}

}  // namespace

QString appBackgroundColorId(const BackdropSource& source) {
    if (!source.sessionOpen || source.sessionIsMaster) {
        // An active tab decides alone: when its profile is not found, the app background is not
        // used in its place.
        if (source.activeProfileTab) return colorOfProfile(source, *source.activeProfileTab);
        return source.appBackgroundId;
    }
    return colorOfProfile(source, source.sessionIdentityId);
}

BackdropChoice chooseBackdrop(const BackdropSource& source) {
    if (const auto color = colorFromValue(appBackgroundColorId(source))) {
        return {BackdropKind::Color, *color, {}};
    }
    if (source.wallpaper == QStringLiteral("flat")) return {BackdropKind::Flat, {}, {}};
    if (source.wallpaper == QStringLiteral("photo") && source.photoPath && !source.photoPath->isEmpty()) {
        return {BackdropKind::Photo, {}, *source.photoPath};
    }
    return {BackdropKind::Mesh, {}, {}};
}

}  // namespace ostrel
