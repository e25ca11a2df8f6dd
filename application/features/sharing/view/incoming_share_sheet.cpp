/*
 * Walks the receiving side of a share through a stack of pages, chosen afresh from the flow's
 * state on each change. User actions go back to the flow as detached tasks. The sheet ends in one
 * of two ways: the share moves past it and it answers itself, or it is closed and `leave` tells
 * the flow to drop the request or session. `m_closing` marks the first way and `m_left` keeps the
 * second from running twice. A single-shot timer closes the sheet when a sender it waits on stays
 * quiet.
 */
#include "application/features/sharing/view/incoming_share_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using namespace share_parts;

namespace {

// The result doubles as the page index in `m_body`, so the enum's order and the order of the
// `addWidget` calls in the constructor must match. Stages without a page of their own fall to
// Connecting.
IncomingShareSheet::View viewFor(SharingStage stage) {
    switch (stage) {
        case SharingStage::incomingRequest: return IncomingShareSheet::View::Request;
        case SharingStage::verifying: return IncomingShareSheet::View::Code;
        case SharingStage::transferring: return IncomingShareSheet::View::Receiving;
        case SharingStage::failed: return IncomingShareSheet::View::Failed;
        default: return IncomingShareSheet::View::Connecting;
    }
}

// Where the incoming share has gone past this sheet.
bool over(SharingStage stage) {
    return stage == SharingStage::reviewing || stage == SharingStage::idle || stage == SharingStage::done;
}

}  // namespace

IncomingShareSheet::IncomingShareSheet(std::shared_ptr<SharingFlow> flow, std::chrono::milliseconds quietTimeout,
                                       QWidget* parent)
    : Sheet(parent), m_flow(std::move(flow)) {
    setObjectName(QStringLiteral("incomingShareSheet"));
    setAccessibleName(kRequestTitle);
    // Closing the sheet turns the share down, so a stray click beside it must not count as
    // closing.
    setClosesOnClickBeside(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(8);
    m_body = new QStackedWidget;
    outer->addWidget(m_body);

    // The request.
    QVBoxLayout* column = nullptr;
    // `page` points `column` at the new page's layout, so each block below fills the page it has
    // just added.
    m_body->addWidget(page(&column));
    column->addWidget(icon(share_glyph::kDownload, Tone::Accent));
    column->addWidget(title(kRequestTitle));
    column->addWidget(explanation(kRequestText));
    auto* answers = new QHBoxLayout;
    QPushButton* decline = roleButton(kDecline, int(WidgetRole::OutlinedButton), this);
    m_accept = roleButton(kAccept, int(WidgetRole::FilledButton), this);
    answers->addWidget(decline, 1);
    answers->addWidget(m_accept, 1);
    column->addLayout(answers);
    column->addStretch();
    connect(decline, &QPushButton::clicked, this, &Sheet::dismiss);
    connect(m_accept, &QPushButton::clicked, this, [this] {
        // The stage stays on the request during the handshake: a second Accept does nothing.
        if (m_accepted) return;
        // Raised before the flow is called: the task may run and signal a change at once, and
        // `showState` must already see the request as accepted.
        m_accepted = true;
        detach(m_flow.get(), m_flow->acceptIncomingConnection());
        showState();
    });

    // This device's code.
    m_body->addWidget(page(&column));
    const CodeColumn code = addCodeColumn(column, kCodeTitle, kCodeText);
    m_digits = code.digits;
    m_peer = code.peer;
    column->addLayout(waitingRow(kWaiting));
    column->addStretch();

    // Receiving.
    m_body->addWidget(page(&column));
    column->addWidget(title(kReceiving));
    m_progress = progressBar();
    column->addWidget(m_progress);
    column->addStretch();

    // Failed.
    m_failed = new FailedView;
    m_body->addWidget(m_failed);
    connect(m_failed->closeButton(), &QPushButton::clicked, this, &Sheet::dismiss);

    // Connecting.
    m_body->addWidget(page(&column));
    column->addWidget(spinner(), 0, Qt::AlignCenter);
    column->addWidget(explanation(kConnecting));
    column->addStretch();

    m_close = roleButton(ShareSheetTexts::kClose, int(WidgetRole::TextButton), this);
    outer->addWidget(m_close);
    connect(m_close, &QPushButton::clicked, this, &Sheet::dismiss);

    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(key, this);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
        connect(enter, &QShortcut::activated, this, &IncomingShareSheet::pressMain);
    }

    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietTimeout);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        showSnack(this, kSenderGone);
        dismiss();
    });
    // Closing by any way but the share moving on (Decline, Close, Esc, the time-out)
    // ends the request or the session.
    connect(this, &Sheet::closed, this, [this] {
        if (!m_closing) leave();
    });
    connect(m_flow.get(), &SharingFlow::changed, this, &IncomingShareSheet::refresh);
    showState();
}

// Covers a sheet destroyed without having been closed, for example along with its parent. After a
// normal close `m_left` makes this a no-op.
IncomingShareSheet::~IncomingShareSheet() {
    if (!m_closing) leave();
}

void IncomingShareSheet::refresh(const SharingState&) {
    if (m_closing) return;
    const SharingStage stage = m_flow->state().stage;
    if (over(stage)) {
        // Once: later changes are the review sheet's.
        m_closing = true;
        m_quiet.stop();
        // The answer waits for the next event loop turn, so the sheet does not close in the middle
        // of the flow's signal. It may have been answered by then, hence the check; if the sheet
        // is gone, the timer does not fire.
        QTimer::singleShot(0, this, [this] {
            if (!isAnswered()) answer(true);
        });
        return;
    }
    // Comes before the restart below, since it stops or starts the timer for the new view; only a
    // timer still running is then set back to the full interval.
    showState();
    // Something happened: the sender is still there.
    if (m_quiet.isActive()) m_quiet.start();
}

void IncomingShareSheet::showState() {
    const SharingState& state = m_flow->state();
    m_view = viewFor(state.stage);
    m_body->setCurrentIndex(static_cast<int>(m_view));
    m_accept->setEnabled(!m_accepted);
    m_digits->setDigits(state.authenticationString ? QString::fromStdString(*state.authenticationString) : QString());
    m_peer->setText(state.peerName ? QString::fromStdString(*state.peerName) : ShareSheetTexts::kUnknownDevice);
    showProgress(m_progress, state.progress);
    m_failed->setError(state.error ? QString::fromStdString(*state.error) : QString());
    // An open request waits on the person here, so it may stand for any length of time. Once
    // accepted, the same view waits on the sender and the timer runs.
    const bool waitingOnSender = m_view == View::Code || m_view == View::Receiving || m_view == View::Connecting ||
                                 (m_view == View::Request && m_accepted);
    m_close->setVisible(m_view == View::Code || m_view == View::Receiving || m_view == View::Connecting);
    if (!waitingOnSender) {
        m_quiet.stop();
    } else if (!m_quiet.isActive()) {
        m_quiet.start();
    }
}

void IncomingShareSheet::leave() {
    if (m_left) return;
    // Set before the flow is called, so that a close followed by the destructor sends one refusal,
    // not two.
    m_left = true;
    m_quiet.stop();
    // Holds the flow through the calls below even if the sheet, and `m_flow` with it, goes away
    // meanwhile.
    std::shared_ptr<SharingFlow> flow = m_flow;
    const SharingStage stage = flow->state().stage;
    // An unanswered request is declined as a connection. After Accept the stage can still be
    // `incomingRequest`, but a handshake is under way, so that case takes the other branch, as do
    // verifying, transferring and failed. Past the sheet there is nothing to end.
    if (stage == SharingStage::incomingRequest && !m_accepted) {
        detach(flow.get(), flow->declineIncomingConnection());
    } else if (!over(stage)) {
        detach(flow.get(), flow->declineIncoming());
    }
}

void IncomingShareSheet::pressMain() {
    // `click` does nothing on a disabled button, so Enter after Accept has no effect.
    if (m_view == View::Request) m_accept->click();
    if (m_view == View::Failed) m_failed->closeButton()->click();
}

QString IncomingShareSheet::peerLine() const { return m_peer->text(); }

QCoro::Task<void> showIncomingShareSheet(QWidget* anchor, std::shared_ptr<SharingFlow> flow) {
    // The answer only says how the sheet closed, and it is dropped: the flow's state carries the
    // outcome.
    QCoro::Task<std::optional<bool>> showing = showSheet<bool>(anchor, new IncomingShareSheet(std::move(flow)));
    co_await std::move(showing);
}

}  // namespace ostrel
