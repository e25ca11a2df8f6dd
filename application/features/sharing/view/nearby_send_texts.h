#pragma once

#include <QString>

namespace ostrel {

// What the send sheet and its device picker say. The sheet inherits it: callers and tests
// read ShareSheet::kTitle and so on.
struct NearbySendTexts {
    static inline const QString kTitle = QStringLiteral("Share with a nearby device");
    static inline const QString kRefresh = QStringLiteral("Refresh");
    static inline const QString kLooking = QStringLiteral("Looking for devices\u2026");
    static inline const QString kWifi = QStringLiteral("Wi-Fi");
    static inline const QString kBluetooth = QStringLiteral("Bluetooth");
    static inline const QString kExtract = QStringLiteral("Extract as file");
    // A nearby device gets the items' fields, never their files: only a share file
    // carries those.
    static inline const QString kNoAttachments = QStringLiteral(
        "Attachments (photos, files, voice notes) are not sent to nearby devices. Use \u201cExtract as file\u201d "
        "to include them.");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kCheckTitle = QStringLiteral("Check the code");
    static inline const QString kCheckText = QStringLiteral(
        "Both devices should show the same six digits. If they differ, someone is intercepting the connection \u2014 "
        "stop.");
    static inline const QString kDiffer = QStringLiteral("They differ");
    static inline const QString kMatch = QStringLiteral("They match");
    static inline const QString kSending = QStringLiteral("Sending\u2026");
    static inline const QString kSent = QStringLiteral("Sent");
    static inline const QString kDone = QStringLiteral("Done");
};

}  // namespace ostrel
