#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace ostrel {

// The adding device's question after the two devices met through a QR code: whether to
// add the named device. No code is compared on this road, so this is where the user
// decides.
class ConfirmAddView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kText = QStringLiteral(
        "Your whole vault will be copied to it, and the two will keep in sync. Only do this for a device you own.");
    static inline const QString kAdd = QStringLiteral("Add device");
    static inline const QString kReplace = QStringLiteral("Replace and add");
    // Why adding this device removes another: it is the same computer, paired before
    // under an older key.
    static QString replaceWarningFor(const std::optional<QString>& peerName, const QString& replaced);

    // "Add " + the name (or "this device") + "?".
    static QString titleFor(const std::optional<QString>& peerName);

    // `replaces`: the account's device that the new one would replace; the question then
    // names it, and adding confirms the replacement.
    ConfirmAddView(const std::optional<QString>& peerName, const std::optional<QString>& replaces,
                   std::function<void()> onAdd, std::function<void()> onCancel, QWidget* parent = nullptr);
};

}  // namespace ostrel
