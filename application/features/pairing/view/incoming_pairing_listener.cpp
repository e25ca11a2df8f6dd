#include "application/features/pairing/view/incoming_pairing_listener.h"

#include <QWidget>

#include "application/core/async/detach.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/shared/sheet_host.h"

namespace ostrel {

IncomingPairingListener::IncomingPairingListener(Inputs inputs, QWidget* anchor)
    : QObject(anchor), m_in(std::move(inputs)), m_anchor(anchor) {
    setObjectName(QStringLiteral("incomingPairingListener"));
    if (!m_in.state) return;
    // The phase found when listening starts is not news.
    m_phase = m_in.state->state().phase;
    connect(m_in.state.get(), &PairingStateHolder::changed, this, &IncomingPairingListener::follow);
}

IncomingPairingListener::~IncomingPairingListener() = default;

void IncomingPairingListener::follow() {
    const PairingPhase phase = m_in.state->state().phase;
    const std::optional<PairingPhase> before = m_phase;
    m_phase = phase;
    if (m_sheet && (phase == PairingPhase::idle || phase == PairingPhase::done || phase == PairingPhase::failed)) {
        m_sheet->runEnded();
    }
    if (phase != PairingPhase::enterCode) return;
    if (before == PairingPhase::enterCode || m_sheetOpen) return;
    if (m_in.addDeviceActive && m_in.addDeviceActive()) return;
    if (!m_anchor || !SheetHost::of(m_anchor)) return;

    m_sheetOpen = true;
    auto* view = new PairingView(false, {}, nullptr, m_in.state, m_in.actions);
    std::function<void()> cancel = m_in.actions.cancel;
    auto* sheet = new IncomingPairingSheet(view, [cancel] {
        if (cancel) cancel();
    });
    m_sheet = sheet;
    QPointer<IncomingPairingListener> self(this);
    auto showing = [](QPointer<IncomingPairingListener> self, QWidget* anchor,
                      IncomingPairingSheet* sheet) -> QCoro::Task<void> {
        QCoro::Task<std::optional<bool>> open = showSheet<bool>(anchor, sheet);
        co_await std::move(open);
        if (self) self->m_sheetOpen = false;
    };
    detach(this, showing(self, m_anchor, sheet));
}

}  // namespace ostrel
