#include "application/features/pairing/view/join_pairing_panel.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"

namespace ostrel {

JoinPairingPanel::JoinPairingPanel(std::shared_ptr<PairingStateHolder> state, PairingActions actions,
                                   std::function<void()> onJoined, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("joinPairingPanel"));
    // The controller outlives the page: a join that finished before (this device was then
    // removed and wiped) or failed must not greet a new one with its last stage.
    if (m_actions.resetForNewSession) m_actions.resetForNewSession();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new PairingView(true, std::move(onJoined), &m_stageBack, m_state, m_actions, this);
    column->addWidget(m_view);
}

bool JoinPairingPanel::idle() const {
    return !m_state || m_state->state().phase == PairingPhase::idle;
}

bool JoinPairingPanel::back() {
    if (m_stageBack.canPop()) {
        m_stageBack.pop();
        return true;
    }
    if (idle()) return false;
    if (m_actions.cancel) m_actions.cancel();
    return true;
}

void JoinPairingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_searched) return;
    m_searched = true;
    // After the page's first frame.
    QTimer::singleShot(0, this, [this] { detach(this, autoSearch()); });
}

QCoro::Task<void> JoinPairingPanel::autoSearch() {
    QPointer<JoinPairingPanel> self(this);
    if (!idle()) co_return;
    bool usable = true;
    if (m_actions.ensureRadios) {
        try {
            QCoro::Task<bool> asking = m_actions.ensureRadios(this);
            usable = co_await std::move(asking);
        } catch (...) {
            // A prompt that failed does not keep the search from starting.
            usable = true;
        }
    }
    if (!usable || !self || !isVisible() || !idle()) co_return;
    if (m_actions.joinAuto) m_actions.joinAuto();
}

}  // namespace ostrel
