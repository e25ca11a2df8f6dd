/*
 * Shows a pairing run as one widget at a time and sends the user's clicks back to it. Each
 * `changed` signal leads to `follow`, which compares the new state with the last one shown and
 * either keeps the current stage or has `buildStage` make the next. The stages get plain values
 * and callbacks, and those callbacks reach the controller through `PairingActions`, whose
 * functions from `pairingActionsOf` hold it only weakly.
 */
#include "application/features/pairing/view/pairing_view.h"

#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/features/pairing/view/confirm_add_view.h"
#include "application/features/pairing/view/pairing_parts.h"
#include "application/features/pairing/view/pairing_stage_back.h"
#include "application/features/pairing/view/pairing_stages.h"
#include "application/features/pairing/view/pairing_start.h"
#include "application/features/pairing/view/show_qr_view.h"
#include "crypto/vault/unlock_outcome.h"

namespace ostrel {

namespace {

// The order the attempt rows always take, whatever order the ways reported in.
constexpr PairingTransport kAttemptOrder[] = {PairingTransport::wifi, PairingTransport::wifiDirect,
                                              PairingTransport::hotspot, PairingTransport::bluetooth};

// Wi-Fi Direct and the hotspot share a glyph, so only the row's label tells them apart. The final
// return covers a value outside the enumerators.
char32_t attemptIcon(PairingTransport transport) {
    switch (transport) {
    case PairingTransport::wifiDirect: return PairingGlyphs::kWifiTethering;
    case PairingTransport::wifi: return PairingGlyphs::kWifi;
    case PairingTransport::hotspot: return PairingGlyphs::kWifiTethering;
    case PairingTransport::bluetooth: return PairingGlyphs::kBluetooth;
    }
    return PairingGlyphs::kWifi;
}

// Phases whose stage keeps what the user typed (or the start stage it reached) while
// the phase lasts: a new state of the same phase must not rebuild them.
bool keepsItsStage(PairingPhase phase) {
    // `follow` passes nothing but a new QR payload to a kept stage, so a phase listed here does
    // not show other changes, such as a new peer name. Phases left out are rebuilt on every
    // changed state; that is how the attempt rows of `connecting` get their new statuses.
    return phase == PairingPhase::idle || phase == PairingPhase::enterCode || phase == PairingPhase::awaitingPassword ||
           phase == PairingPhase::showingQr;
}

}  // namespace

PairingActions pairingActionsOf(const std::shared_ptr<Pairing>& pairing) {
    // The actions are copied into widgets, so a strong pointer here would keep the run alive as
    // long as any copy. Once the run is gone, the plain actions do nothing and the two that return
    // a task give false.
    std::weak_ptr<Pairing> weak = pairing;
    // Fire and forget: the run reports through its state, and ends its own tasks when
    // it goes away.
    auto run = [weak](auto start) {
        return [weak, start] {
            if (std::shared_ptr<Pairing> p = weak.lock()) detach(p.get(), start(*p));
        };
    };
    // `ensureRadios` and `deviceName` stay empty here. Until the caller sets `ensureRadios`,
    // `PairingStart::search` stops before it reaches `joinAuto`.
    PairingActions actions;
    actions.joinAuto = run([](Pairing& p) { return p.joinAuto(); });
    actions.retry = run([](Pairing& p) { return p.retry(); });
    actions.accept = run([](Pairing& p) { return p.accept(); });
    actions.cancel = run([](Pairing& p) { return p.cancel(); });
    actions.resetForNewSession = [weak] {
        if (std::shared_ptr<Pairing> p = weak.lock()) p->resetForNewSession();
    };
    actions.answerReplace = [weak](bool replace) {
        if (std::shared_ptr<Pairing> p = weak.lock()) detach(p.get(), p->answerReplace(replace));
    };
    actions.showQr = [weak](bool joining) {
        if (std::shared_ptr<Pairing> p = weak.lock()) detach(p.get(), p->pairByQrShow(joining));
    };
    actions.submitCode = [weak](QString code) -> QCoro::Task<bool> {
        // The strong pointer lives in the coroutine frame and keeps the run alive across the
        // await. Captures belong to the lambda object, not the frame, so `weak` is read only
        // before the first suspension.
        std::shared_ptr<Pairing> p = weak.lock();
        if (!p) co_return false;
        QCoro::Task<bool> submitting = p->submitCode(std::move(code));
        co_return co_await std::move(submitting);
    };
    actions.completeJoin = [weak](QString password, QString name) -> QCoro::Task<bool> {
        std::shared_ptr<Pairing> p = weak.lock();
        if (!p) co_return false;
        QCoro::Task<crypto::UnlockOutcome> opening = p->completeJoin(password.toStdString(), std::move(name));
        const crypto::UnlockOutcome outcome = co_await std::move(opening);
        // Every outcome other than `UnlockSuccess` becomes false, so the stage learns that the
        // vault did not open but not why.
        co_return std::holds_alternative<crypto::UnlockSuccess>(outcome);
    };
    return actions;
}

// The adding device gets the waiting line whatever the transport. The joining one gets the looking
// line until a transport is known: (true, nullopt) gives `kLooking`, while (true, wifi) names
// Wi-Fi.
QString PairingView::connectingMessage(bool joining, std::optional<PairingTransport> transport) {
    if (!joining) return kWaiting;
    if (!transport) return kLooking;
    switch (*transport) {
    case PairingTransport::wifiDirect: return QStringLiteral("Connecting over Wi-Fi Direct\u2026");
    case PairingTransport::wifi: return QStringLiteral("Connecting over Wi-Fi\u2026");
    case PairingTransport::hotspot: return QStringLiteral("Connecting over the hotspot\u2026");
    case PairingTransport::bluetooth: return QStringLiteral("Connecting over Bluetooth\u2026");
    }
    return kLooking;
}

QString PairingView::attemptLabel(PairingTransport transport) {
    switch (transport) {
    case PairingTransport::wifiDirect: return QStringLiteral("Wi-Fi Direct");
    case PairingTransport::wifi: return QStringLiteral("Wi-Fi");
    case PairingTransport::hotspot: return QStringLiteral("Direct hotspot");
    case PairingTransport::bluetooth: return QStringLiteral("Bluetooth");
    }
    return QString();
}

PairingView::PairingView(bool joining, std::function<void()> onDone, PairingStageBack* stageBack,
                         std::shared_ptr<PairingStateHolder> state, PairingActions actions, QWidget* parent)
    : QWidget(parent),
      m_joining(joining),
      m_onDone(std::move(onDone)),
      m_stageBack(stageBack),
      m_state(std::move(state)),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("pairingView"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // The signal reports only later changes, so the direct call to `follow` shows the state the
    // run is already in. It needs `m_column` in place, and `m_state` must not be null.
    connect(m_state.get(), &PairingStateHolder::changed, this, &PairingView::follow);
    follow();
}

PairingView::~PairingView() = default;

void PairingView::follow() {
    const PairingState& next = m_state->state();
    if (m_shown && *m_shown == next) return;
    // Taken before `m_shown` is overwritten, because both the choice to keep the stage and the
    // `done` report below depend on the previous phase. On the first call it is empty, equals no
    // phase, and so a stage is always built.
    const std::optional<PairingPhase> before = m_shown ? std::optional<PairingPhase>(m_shown->phase) : std::nullopt;
    m_shown = next;
    if (before == next.phase && keepsItsStage(next.phase)) {
        if (auto* qr = qobject_cast<ShowQrView*>(m_stage)) qr->setPayload(next.qrPayload.value_or(QString()));
    } else {
        QWidget* stage = buildStage(next);
        // The old start page is deleted later, and its destructor would leave its back handler
        // installed until then. This cannot remove the handler of a new start page: only `idle`
        // builds one, and going from `idle` to `idle` keeps the stage.
        if (m_stageBack && qobject_cast<PairingStart*>(m_stage)) m_stageBack->clear();
        if (m_stage) {
            // Later: the old stage may be the sender of the click that got us here.
            m_stage->hide();
            m_stage->deleteLater();
        }
        m_stage = stage;
        m_column->addWidget(m_stage);
        if (QWidget* focus = m_stage->focusProxy()) focus->setFocus();
    }
    // The test on `before` makes this fire on entering `done`, not again when another state of the
    // same phase arrives. The joining device reports through its master password stage instead.
    if (!m_joining && next.phase == PairingPhase::done && before != PairingPhase::done && m_onDone) m_onDone();
}

// `state` is read only while the stage is being built. The callbacks capture `this` and look up
// `m_actions` when clicked; they must not capture `state`, which is a reference to the holder's
// own object.
QWidget* PairingView::buildStage(const PairingState& state) {
    const PairingActions& a = m_actions;
    auto cancel = [this] {
        if (m_actions.cancel) m_actions.cancel();
    };
    switch (state.phase) {
    case PairingPhase::idle:
        return new PairingStart(m_joining, m_stageBack,
                                {.ensureRadios = a.ensureRadios,
                                 .joinAuto = a.joinAuto,
                                 .showCode = [this] {
                                     if (m_actions.showQr) m_actions.showQr(m_joining);
                                 }});
    case PairingPhase::connecting: {
        if (m_joining && !state.transports.empty()) {
            std::vector<AttemptsStage::Row> rows;
            // Walks the fixed order and skips ways the run has not reported, so bluetooth and wifi
            // in the state give the rows Wi-Fi, then Bluetooth.
            for (PairingTransport transport : kAttemptOrder) {
                auto found = state.transports.find(transport);
                if (found == state.transports.end()) continue;
                rows.push_back({attemptIcon(transport), attemptLabel(transport), found->second});
            }
            return new AttemptsStage(state.error.value_or(QString()), rows,
                                     [this] {
                                         if (m_actions.showQr) m_actions.showQr(true);
                                     },
                                     cancel);
        }
        // An error in the state takes the place of the usual message, as it does for the title of
        // the attempts above.
        return new BusyStage(state.error.value_or(connectingMessage(m_joining, state.transport)), cancel);
    }
    case PairingPhase::showingQr: {
        auto* view = new ShowQrView(cancel);
        // The payload may not exist yet when the phase begins; the view then starts with an empty
        // one and `follow` hands over the real one without a rebuild.
        view->setPayload(state.qrPayload.value_or(QString()));
        return view;
    }
    case PairingPhase::confirmAdd:
        // When a device would be replaced, both buttons answer that question, so declining sends
        // `answerReplace(false)` rather than `cancel`. Otherwise the choice is between `accept`
        // and `cancel`.
        if (state.replacesDevice) {
            return new ConfirmAddView(
                state.peerName, state.replacesDevice,
                [this] {
                    if (m_actions.answerReplace) m_actions.answerReplace(true);
                },
                [this] {
                    if (m_actions.answerReplace) m_actions.answerReplace(false);
                });
        }
        return new ConfirmAddView(
            state.peerName, std::nullopt,
            [this] {
                if (m_actions.accept) m_actions.accept();
            },
            cancel);
    case PairingPhase::showCode: return new ShowCodeStage(state.code.value_or(QString()), state.peerName, cancel);
    case PairingPhase::enterCode: return new EnterCodeStage(state.peerName, a.submitCode, cancel);
    // The empty callback means no way to cancel is offered while the vault is being copied.
    case PairingPhase::transferring: return new BusyStage(kCopying, {});
    case PairingPhase::awaitingPassword:
        return new MasterPasswordStage(a.deviceName, a.completeJoin, [this] {
            if (m_joining && m_onDone) m_onDone();
        });
    case PairingPhase::done:
        return new DoneStage(m_joining, [this] {
            if (m_onDone) m_onDone();
        });
    case PairingPhase::failed:
        // "Choose a different way" is the same `cancel` call that the other stages use to back
        // out.
        return new FailedStage(
            state.error,
            [this] {
                if (m_actions.retry) m_actions.retry();
            },
            cancel);
    }
    // Reached only for a value outside the enumerators. `follow` uses the result without a null
    // check, so a blank widget is returned instead of null.
    return new QWidget;
}

}  // namespace ostrel
