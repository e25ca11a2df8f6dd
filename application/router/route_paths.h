#pragma once

#include <QString>

namespace ostrel {

// The locations of the router, one per lock state.
struct RoutePaths {
    static inline const QString kSplash = QStringLiteral("/");
    static inline const QString kSetup = QStringLiteral("/setup");
    static inline const QString kUnlock = QStringLiteral("/unlock");
    static inline const QString kVault = QStringLiteral("/vault");
    static inline const QString kRemoved = QStringLiteral("/removed");
};

}  // namespace ostrel
