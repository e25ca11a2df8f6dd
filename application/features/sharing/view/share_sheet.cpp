/*
 * Shows a send from choosing a device to its result, as a stack of pages driven by the state of a
 * SharingFlow. Buttons call the flow, the flow emits changed, and refresh redraws the pages from
 * its state; the sheet itself keeps just the flags that guard against repeated starts and stops.
 * Discovery begins after the sheet is first shown, and the flow is stopped once when the sheet
 * closes or is destroyed. Work that suspends holds a QPointer to the sheet, since the sheet may be
 * gone when it resumes.
 */
#include "application/features/sharing/view/share_sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using namespace share_parts;

namespace {

// Stages without a page of their own, such as those before a device answers, fall back to the
// picker.
ShareSheet::View viewFor(SharingStage stage) {
    switch (stage) {
        case SharingStage::verifying: return ShareSheet::View::Verify;
        case SharingStage::transferring: return ShareSheet::View::Sending;
        case SharingStage::done: return ShareSheet::View::Sent;
        case SharingStage::failed: return ShareSheet::View::Failed;
        default: return ShareSheet::View::Picker;
    }
}

QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

ShareSheet::ShareSheet(std::shared_ptr<SharingFlow> flow, std::vector<std::string> nodeIds, QWidget* parent)
    : Sheet(parent), m_flow(std::move(flow)), m_nodeIds(std::move(nodeIds)) {
    setObjectName(QStringLiteral("shareSheet"));
    setAccessibleName(kTitle);
    // A click beside the sheet closes it like a drag down would.
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    m_body = new QStackedWidget;
    outer->addWidget(m_body);

    // The device picker.
    QVBoxLayout* column = nullptr;
    // page() points column at the new page's layout, so each block below fills the page added just
    // before it.
    m_body->addWidget(page(&column));
    m_picker = std::make_unique<ShareDevicePicker>(
        this, column,
        ShareDevicePicker::Actions{.pick = [this](const FoundDevice& device) { pick(device); },
                                   .refresh = [this] { detach(m_flow.get(), m_flow->refreshDiscovery()); },
                                   .extract = [this] { detach(this, extract()); },
                                   .cancel = [this] { dismiss(); }});

    // Checking the code.
    m_body->addWidget(page(&column));
    const CodeColumn code = addCodeColumn(column, kCheckTitle, kCheckText);
    m_digits = code.digits;
    m_peer = code.peer;
    auto* answers = new QHBoxLayout;
    QPushButton* differ = roleButton(kDiffer, int(WidgetRole::OutlinedButton), this);
    m_match = roleButton(kMatch, int(WidgetRole::FilledButton), this);
    answers->addWidget(differ, 1);
    answers->addWidget(m_match, 1);
    column->addLayout(answers);
    column->addStretch();
    QObject::connect(differ, &QPushButton::clicked, this, [this] { detach(m_flow.get(), m_flow->confirmDigits(false)); });
    QObject::connect(m_match, &QPushButton::clicked, this, [this] { detach(m_flow.get(), m_flow->confirmDigits(true)); });

    // Sending.
    m_body->addWidget(page(&column));
    column->addWidget(title(kSending));
    m_progress = progressBar();
    column->addWidget(m_progress);
    column->addStretch();

    // Sent.
    m_body->addWidget(page(&column));
    column->addWidget(icon(share_glyph::kCheckCircle, Tone::Success));
    column->addWidget(title(kSent));
    m_sentNote = label(QString(), type.bodyMedium.withTone(Tone::Muted));
    m_sentNote->setObjectName(QStringLiteral("sentNote"));
    m_sentNote->setAlignment(Qt::AlignCenter);
    column->addWidget(m_sentNote);
    m_doneButton = roleButton(kDone, int(WidgetRole::FilledButton), this);
    column->addWidget(m_doneButton);
    column->addStretch();
    QObject::connect(m_doneButton, &QPushButton::clicked, this, [this] { answer(true); });

    // Failed.
    m_failed = new FailedView;
    m_body->addWidget(m_failed);
    QObject::connect(m_failed->closeButton(), &QPushButton::clicked, this, &Sheet::dismiss);

    // Return is the main key and Enter the one on the keypad. The context limits both to focus
    // inside the sheet; the default would react to the whole window.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(key, this);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(enter, &QShortcut::activated, this, &ShareSheet::pressMain);
    }
    QObject::connect(this, &Sheet::closed, this, &ShareSheet::stopOnce);
    QObject::connect(m_flow.get(), &SharingFlow::changed, this, &ShareSheet::refresh);
    // The signal reports later changes only, so the state the flow already has is drawn here.
    refresh();
}

ShareSheet::~ShareSheet() { stopOnce(); }

// Reached from both the closed signal and the destructor, which covers a sheet destroyed without
// closing. The flag is set before stop() runs, so the second arrival does nothing.
void ShareSheet::stopOnce() {
    if (m_stopped) return;
    m_stopped = true;
    // Whatever closed the sheet, what it started ends; the flow outlives the sheet.
    std::shared_ptr<SharingFlow> flow = m_flow;
    detach(flow.get(), flow->stop());
}

void ShareSheet::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    if (m_shownOnce) return;
    m_shownOnce = true;
    // After the first frame, while the sheet is still up.
    QTimer::singleShot(0, this, [this] {
        // The sheet may have been answered before this turn came. Discovery started then could
        // outlast it, as stopOnce acts a single time.
        if (!isAnswered()) detach(m_flow.get(), m_flow->refreshDiscovery());
    });
}

// Updates every page, not just the visible one, so a page is already current when the stage brings
// it up.
void ShareSheet::refresh() {
    const SharingState& state = m_flow->state();
    m_view = viewFor(state.stage);
    // The view's value is the page index: pages were added as picker, verify, sending, sent,
    // failed, so View must number them 0 to 4 in that order.
    m_body->setCurrentIndex(static_cast<int>(m_view));
    m_picker->showPeers(state.peers);
    m_digits->setDigits(text(state.authenticationString));
    // A peer named "Laptop" with fingerprint "AB12" reads "Laptop · AB12"; without a name the
    // unknown-device text takes its place.
    m_peer->setText((state.peerName ? text(state.peerName) : ShareSheetTexts::kUnknownDevice) +
                    QStringLiteral(" \u00B7 ") + text(state.peerFingerprint));
    showProgress(m_progress, state.progress);
    m_failed->setError(text(state.error));
    // A send that left items out says how many.
    m_sentNote->setText(text(state.error));
    m_sentNote->setVisible(state.error.has_value());
}

QString ShareSheet::peerLine() const { return m_peer->text(); }

// A second click while a connection is being made is ignored; runConnect clears the flag when the
// attempt ends.
void ShareSheet::pick(const FoundDevice& device) {
    if (m_connectRunning) return;
    m_connectRunning = true;
    detach(this, runConnect(device));
}

// The device is taken by value: the reference given to pick belongs to a row's click handler, and
// showPeers may drop that row while this is suspended. The local flow pointer likewise keeps the
// flow alive if the sheet goes away.
QCoro::Task<void> ShareSheet::runConnect(FoundDevice device) {
    QPointer<ShareSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    try {
        QCoro::Task<> connecting = flow->connectTo(std::move(device), m_nodeIds);
        co_await std::move(connecting);
    } catch (...) {
        // A failed attempt must clear the flag too, or no device could be picked again; the
        // exception then goes on to whoever awaits this.
        if (self) self->m_connectRunning = false;
        throw;
    }
    if (self) self->m_connectRunning = false;
}

// extractAsFile reports no outcome, so the sheet is answered when the export ends, also when the
// user cancelled it.
QCoro::Task<void> ShareSheet::extract() {
    QPointer<ShareSheet> self(this);
    QCoro::Task<void> exporting = extractAsFile(this, m_nodeIds, ShareFileOperations::of(m_flow));
    co_await std::move(exporting);
    if (self) self->answer(true);
}

// Enter presses the main button of the page refresh last chose. On the picker it clicks the
// focused device row and does nothing when focus is elsewhere; while sending there is nothing to
// press.
void ShareSheet::pressMain() {
    switch (m_view) {
        case View::Verify: m_match->click(); break;
        case View::Sent: m_doneButton->click(); break;
        case View::Failed: m_failed->closeButton()->click(); break;
        case View::Picker:
            if (auto* row = qobject_cast<ListRow*>(QApplication::focusWidget())) row->click();
            break;
        case View::Sending: break;
    }
}

// Completes when the sheet is done; the answer is dropped, so a caller cannot tell a finished send
// from a dismissed sheet.
QCoro::Task<void> showShareSheet(QWidget* anchor, std::shared_ptr<SharingFlow> flow, std::vector<std::string> nodeIds) {
    QCoro::Task<std::optional<bool>> showing = showSheet<bool>(anchor, new ShareSheet(std::move(flow), std::move(nodeIds)));
    co_await std::move(showing);
}

}  // namespace ostrel
