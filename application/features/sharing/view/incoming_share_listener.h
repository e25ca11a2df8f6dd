#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "application/features/sharing/controller/sharing_state.h"

namespace ostrel {

class SharingFlow;

// Keeps the vault screen answering nearby devices: when a device asks to send, the
// incoming-share sheet opens over the screen at once; when what arrived (from a device,
// a QR code or a share file) waits for review, the review sheet opens after the current
// frame, while the screen is still shown. Each opens once per entry into its stage, and
// never twice at a time. It lives as the screen's child.
class IncomingShareListener : public QObject {
    Q_OBJECT

public:
    IncomingShareListener(std::shared_ptr<SharingFlow> flow, QWidget* screen);

    bool incomingOpen() const { return m_incomingOpen; }
    bool reviewOpen() const { return m_reviewOpen; }

private:
    void follow(const SharingState& previous);
    void openReview();

    std::shared_ptr<SharingFlow> m_flow;
    QPointer<QWidget> m_screen;
    bool m_incomingOpen = false;
    bool m_reviewOpen = false;
};

}  // namespace ostrel
