#pragma once

#include "application/features/setup/controller/setup.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace ostrel {

// The face of the first-run wizard: one page per step of its `Setup`, cross-faded on
// every change of step. Pages keep only their own fields, the first of two PIN or
// pattern entries and their local mismatch messages; every decision goes to the holder.
// The screen owns its `Setup`.
class SetupScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 420;
    static inline const QString kMismatch = QStringLiteral("Those did not match. Start again.");
    static constexpr int kSnackMs = 4000;
    static inline const QString kMasterSubtitleHardware =
        QStringLiteral("Choose a master password. Any length works \u2014 your vault is tied to this device, so a "
                       "short password is still safe from anyone who only has the file.");
    static inline const QString kMasterSubtitle =
        QStringLiteral("Choose a master password. It is what stands between a copy of this device's files and "
                       "your secrets, so make it one that is hard to guess.");
    static inline const QString kDeviceNameLabel = QStringLiteral("Device name");
    static inline const QString kDeviceNameHint = QStringLiteral("Name this device (e.g. Home desktop)");

    // The pairing panel of the join page, given what to call once the device joined.
    using PairingViewFactory = std::function<QWidget*(std::function<void()> onJoined)>;

    struct Options {
        // Whether this platform keeps the device key in dedicated hardware; when not,
        // the master-password page says so with the platform's name.
        bool hardwareKeyStore = true;
        QString platformName = QStringLiteral("Windows");
        // The computer's name, as the default device name is made from it.
        std::function<QString()> defaultDeviceName;
        PairingViewFactory pairingView;
    };

    SetupScreen(std::unique_ptr<Setup> setup, Options options, QWidget* parent = nullptr);
    ~SetupScreen() override;

    Setup& setup() const { return *m_setup; }
    // The page on show (none at `done`).
    QWidget* page() const { return m_page; }
    // The snack bar's text while one shows.
    QString snackText() const { return m_snack->isVisible() ? m_snack->text() : QString(); }

    // Shows a message at the bottom for four seconds.
    void showSnack(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onChanged();
    QWidget* buildPage(SetupStep step);
    void placeSnack();

    std::unique_ptr<Setup> m_setup;
    Options m_options;
    std::optional<SetupStep> m_shownStep;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_page;
    QLabel* m_snack = nullptr;
    QTimer m_snackTimer;
};

}  // namespace ostrel
