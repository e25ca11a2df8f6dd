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
    m_watch = new IncomingPairingWatch(
        *m_in.state, [this] { return m_anchor && SheetHost::of(m_anchor); }, this);
    connect(m_watch, &IncomingPairingWatch::openSheet, this, &IncomingPairingListener::open);
    connect(m_in.state.get(), &PairingStateHolder::changed, this, &IncomingPairingListener::follow);
}

IncomingPairingListener::~IncomingPairingListener() = default;

void IncomingPairingListener::follow() {
    if (m_sheet && IncomingPairingWatch::closesSheet(m_in.state->state())) m_sheet->runEnded();
}

void IncomingPairingListener::open() {
    auto* view = new PairingView(false, {}, nullptr, m_in.state, m_in.actions);
    std::function<void()> cancel = m_in.actions.cancel;
    auto* sheet = new IncomingPairingSheet(view, [cancel] {
        if (cancel) cancel();
    });
    m_sheet = sheet;
    auto showing = [](QPointer<IncomingPairingListener> self, QWidget* anchor,
                      IncomingPairingSheet* sheet) -> QCoro::Task<void> {
        QCoro::Task<std::optional<bool>> open = showSheet<bool>(anchor, sheet);
        co_await std::move(open);
        if (self && self->m_watch) self->m_watch->sheetClosed();
    };
    detach(this, showing(QPointer<IncomingPairingListener>(this), m_anchor, sheet));
}

}  // namespace ostrel
