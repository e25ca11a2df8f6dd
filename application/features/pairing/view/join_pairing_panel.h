#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/view/pairing_stage_back.h"
#include "application/features/pairing/view/pairing_view.h"

namespace ostrel {

// The pairing view of the first-run join page: the new device's side of a run. Once the
// page has appeared it starts the automatic search (after the radio prompt), and it
// steps back the way the page's back control expects.
class JoinPairingPanel : public QWidget {
    Q_OBJECT
public:
    // `onJoined`: the master password opened the joined vault, which is open in the session.
    JoinPairingPanel(std::shared_ptr<PairingStateHolder> state, PairingActions actions, std::function<void()> onJoined,
                     QWidget* parent = nullptr);

    PairingView* view() const { return m_view; }
    // One step back inside pairing: a later start stage steps back, a run under way is
    // cancelled. False when pairing is at its first choices: the page itself goes back.
    bool back();
    // The automatic search of the page's first appearance; completes when it has begun
    // (or was not begun).
    QCoro::Task<void> autoSearch();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool idle() const;

    std::shared_ptr<PairingStateHolder> m_state;
    PairingActions m_actions;
    PairingStageBack m_stageBack;
    PairingView* m_view = nullptr;
    bool m_searched = false;
};

}  // namespace ostrel
