#include "application/features/pairing/view/incoming_pairing_listener.h"

#include <QWidget>

#include "application/core/async/detach.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/shared/sheet_host.h"

namespace ostrel {

namespace {

// The window's sheet layer: around the anchor, or (for the window's root, which holds the
// privacy cover and the layer inside it) within it.
SheetHost* sheetLayerOf(QWidget* anchor) {
    if (!anchor) return nullptr;
    if (SheetHost* around = SheetHost::of(anchor)) return around;
    return anchor->findChild<SheetHost*>();
}

}  // namespace

IncomingPairingListener::IncomingPairingListener(Inputs inputs, QWidget* anchor)
    : QObject(anchor), m_in(std::move(inputs)), m_anchor(anchor) {
    setObjectName(QStringLiteral("incomingPairingListener"));
    if (!m_in.state) return;
    m_watch = new IncomingPairingWatch(*m_in.state, [this] { return sheetLayerOf(m_anchor) != nullptr; }, this);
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
        if (!self || !self->m_watch) co_return;
        self->m_watch->sheetClosed();
        // A device added here leaves this one ready for the next, as the Add-a-device
        // screen does when it opens: a finished run would refuse every new device.
        if (self->m_in.state->state().phase == PairingPhase::done && self->m_in.actions.resetForNewSession) {
            self->m_in.actions.resetForNewSession();
        }
    };
    // Opened on the layer itself, which lasts as long as the window: the sheet follows the
    // run, not whatever screen happened to be showing when the code was asked for.
    detach(this, showing(QPointer<IncomingPairingListener>(this), sheetLayerOf(m_anchor), sheet));
}

}  // namespace ostrel
