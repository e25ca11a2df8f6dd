#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class QVBoxLayout;

namespace ostrel {

class PairingStageBack;

// Where the user picks how to pair while no run is under way: search automatically
// (only the new device searches) or pair by QR code. This device has no camera, so the
// QR road only shows a code for the other device to scan. A screen with its own back
// control hands in a `PairingStageBack`; the stages then show no "Back" of their own.
class PairingStart : public QWidget {
    Q_OBJECT
public:
    enum class Stage { methods, choose, scanner };

    static inline const QString kJoiningTitle = QStringLiteral("Add this device");
    static inline const QString kAddingTitle = QStringLiteral("Add a device");
    static inline const QString kJoiningText = QStringLiteral(
        "Find your other device automatically, or pair by QR code if that doesn't work. Nothing leaves your devices.");
    static inline const QString kAddingText =
        QStringLiteral("The new device can find this one automatically. If it can't, pair by QR code instead.");
    static inline const QString kSearch = QStringLiteral("Search for my other device");
    static inline const QString kOr = QStringLiteral("or");
    static inline const QString kPairByQr = QStringLiteral("Pair by QR code");
    static inline const QString kChooseText =
        QStringLiteral("This device has no camera, so show its code on the other device and scan it there.");
    static inline const QString kShowCode = QStringLiteral("Show a code");
    static inline const QString kBack = QStringLiteral("Back");

    struct Actions {
        // The radio prompt; true when a radio is usable.
        std::function<QCoro::Task<bool>(QWidget* context)> ensureRadios;
        std::function<void()> joinAuto;
        // Shows this device's code, in the role of this start screen.
        std::function<void()> showCode;
    };

    PairingStart(bool joining, PairingStageBack* stageBack, Actions actions, QWidget* parent = nullptr);
    ~PairingStart() override;

    Stage stage() const { return m_stage; }
    // Searching automatically, as "Search for my other device" does.
    QCoro::Task<void> search();

private:
    void setStage(Stage stage);
    void stepBack();
    void rebuild();

    bool m_joining;
    PairingStageBack* m_stageBack;
    Actions m_actions;
    Stage m_stage = Stage::methods;
    QWidget* m_page = nullptr;
    QVBoxLayout* m_column = nullptr;
};

}  // namespace ostrel
