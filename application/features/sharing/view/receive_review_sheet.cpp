/*
 * Shows the secrets a share brought, lets the user tick and place them, and hands the choice to
 * the flow as an accept or a decline. The sheet has two pages: follow() swaps the busy one for the
 * review once the flow's state holds a payload, while the folder list loads separately after the
 * first show. Ticks and placement changes both end in refreshCounts(), which decides whether add()
 * may run. m_finished records that what arrived has been dealt with, so discarding, closing and
 * destruction together decline it at most once. Code that resumes after a wait checks a QPointer
 * first, since the sheet may be gone by then.
 */
#include "application/features/sharing/view/receive_review_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using namespace share_parts;

namespace {

QString name(const std::string& text) { return QString::fromStdString(text); }

QWidget* divider() {
    auto* line = new QWidget;
    setRole(line, WidgetRole::Divider);
    line->setFixedHeight(1);
    return line;
}

}  // namespace

ReceiveReviewSheet::ReceiveReviewSheet(std::shared_ptr<SharingFlow> flow, QWidget* parent)
    : Sheet(parent), m_flow(std::move(flow)) {
    setObjectName(QStringLiteral("receiveReviewSheet"));
    setAccessibleName(kTitle);
    // Closing the sheet unanswered declines what arrived, so a stray click beside it must not
    // count as a close.
    setClosesOnClickBeside(false);
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Page 0 is the busy page and page 1 the review, in the order they are added below; follow(),
    // add(), pressAdd() and busyText() rely on these indexes.
    m_pages = new QStackedWidget;
    outer->addWidget(m_pages);

    // Reading or importing.
    auto* busy = new QWidget;
    busy->setMinimumHeight(kBusyHeight);
    auto* busyLayout = new QVBoxLayout(busy);
    busyLayout->setContentsMargins(24, 24, 24, 24);
    busyLayout->addStretch();
    busyLayout->addWidget(spinner(), 0, Qt::AlignCenter);
    m_busy = label(kReading, type.bodyLarge);
    m_busy->setObjectName(QStringLiteral("busy"));
    m_busy->setAlignment(Qt::AlignCenter);
    busyLayout->addWidget(m_busy);
    m_busyNote = label(kKeeping, type.bodySmall.withTone(Tone::Muted));
    m_busyNote->setAlignment(Qt::AlignCenter);
    m_busyNote->hide();
    busyLayout->addWidget(m_busyNote);
    busyLayout->addStretch();
    m_pages->addWidget(busy);

    // The review.
    auto* review = new QWidget;
    auto* column = new QVBoxLayout(review);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(icon(share_glyph::kDownload, Tone::Accent, 28));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(label(kTitle, type.titleLarge));
    m_count = label(QString(), type.bodySmall.withTone(Tone::Muted));
    m_count->setObjectName(QStringLiteral("count"));
    heading->addWidget(m_count);
    header->addLayout(heading, 1);
    column->addLayout(header);

    auto* choose = new QHBoxLayout;
    choose->addWidget(label(kChoose, type.titleSmall), 1);
    QPushButton* all = roleButton(kSelectAll, int(WidgetRole::TextButton), this);
    all->setIcon(MaterialIcons::icon(share_glyph::kSelectAll, Tone::AccentText));
    QPushButton* none = roleButton(kDeselectAll, int(WidgetRole::TextButton), this);
    none->setIcon(MaterialIcons::icon(share_glyph::kDeselect, Tone::AccentText));
    choose->addWidget(all);
    choose->addWidget(none);
    column->addLayout(choose);
    connect(all, &QPushButton::clicked, this, [this] { m_rows->tickAll(); });
    connect(none, &QPushButton::clicked, this, [this] { m_rows->untickAll(); });

    m_rows = new ReviewRows;
    column->addWidget(m_rows, 1);
    connect(m_rows, &ReviewRows::ticksChanged, this, &ReceiveReviewSheet::refreshCounts);
    column->addWidget(divider());
    // The callback reaches refreshCounts(), which uses m_placement itself and the two footer
    // buttons, none of them set yet. ReviewPlacement must therefore not call it from its
    // constructor.
    m_placement = std::make_unique<ReviewPlacement>(this, column, [this] { refreshCounts(); });

    QLabel* note = label(kNote, type.labelSmall.withTone(Tone::Muted));
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
    m_error = label(QString(), type.bodyMedium);
    m_error->setObjectName(QStringLiteral("error"));
    setRole(m_error, WidgetRole::Snack);
    m_error->setMargin(8);
    m_error->hide();
    column->addWidget(m_error);
    auto* footer = new QHBoxLayout;
    m_discard = roleButton(kDiscard, int(WidgetRole::OutlinedButton), this);
    // The text stays empty here because it carries the number of ticked secrets; refreshCounts()
    // writes it.
    m_add = roleButton(QString(), int(WidgetRole::FilledButton), this);
    footer->addWidget(m_discard, 1);
    footer->addWidget(m_add, 1);
    column->addLayout(footer);
    m_pages->addWidget(review);
    connect(m_add, &QPushButton::clicked, this, [this] { detach(this, add()); });
    connect(m_discard, &QPushButton::clicked, this, [this] { detach(this, discard()); });

    // Qt tells the main Return key from the keypad's Enter, so each needs a shortcut. The context
    // lets them work while a child such as the folder name field has the focus.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(key, this);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
        connect(enter, &QShortcut::activated, this, &ReceiveReviewSheet::pressAdd);
    }
    // Esc, or anything else that closes the sheet unanswered, discards what arrived.
    connect(this, &Sheet::closed, this, [this] {
        // The flag is set before the decline starts, so the destructor that follows does not
        // decline a second time.
        if (!m_finished) {
            m_finished = true;
            detach(m_flow.get(), m_flow->declineIncoming());
        }
    });
    connect(m_flow.get(), &SharingFlow::changed, this, &ReceiveReviewSheet::follow);
    // The signal reports only later changes, so a payload already in the state is picked up here.
    // This call has to come last: showing the rows leads to refreshCounts(), which needs the
    // placement and both buttons.
    follow();
}

ReceiveReviewSheet::~ReceiveReviewSheet() {
    // Covers a sheet that is destroyed without having been closed or answered, for instance
    // together with its parent.
    if (!m_finished) {
        m_finished = true;
        std::shared_ptr<SharingFlow> flow = m_flow;
        detach(flow.get(), flow->declineIncoming());
    }
}

QSize ReceiveReviewSheet::sizeHint() const {
    const QWidget* host = SheetHost::of(this);
    // A host 800 pixels high gives 720, with fractions cut off; without a host the height is a
    // fixed 640.
    const int height = host ? static_cast<int>(host->height() * kHeightShare) : 640;
    return QSize(Sheet::sizeHint().width(), height);
}

void ReceiveReviewSheet::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    // A widget can be shown again after being hidden, and the folders are to be fetched just once.
    // The zero timer lets the current event finish before loading starts, and having the sheet as
    // its context drops the call if the sheet is deleted first.
    if (m_shownOnce) return;
    m_shownOnce = true;
    QTimer::singleShot(0, this, [this] { detach(this, loadFolders()); });
}

QCoro::Task<void> ReceiveReviewSheet::loadFolders() {
    // The local flow keeps the flow alive across the wait even if the sheet, and m_flow with it,
    // is destroyed meanwhile; self tells whether that happened.
    QPointer<ReceiveReviewSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    QCoro::Task<std::vector<FolderNode>> listing = flow->folders();
    std::vector<FolderNode> folders = co_await std::move(listing);
    if (self && !self->isAnswered()) self->m_placement->showFolders(std::move(folders));
}

void ReceiveReviewSheet::follow() {
    // During an import the page must stay on the busy text. Without this return, m_built would
    // bring the review page back at the first state change.
    if (m_importing) {
        // A failure may be put into the state and cleared again before the import returns.
        if (const auto& error = m_flow->state().error) m_lastError = name(*error);
        return;
    }
    // The rows are built once. Later state changes leave them alone, as showing the payload again
    // would reset the user's ticks to the default.
    if (!m_built && m_flow->state().incoming) {
        m_built = true;
        m_rows->showPayload(m_flow->state().incoming);
    }
    m_pages->setCurrentIndex(m_built ? 1 : 0);
}

// Runs after every tick and placement change and after a failed import. The number on the button
// counts secrets only, so with nothing but an empty folder ticked it reads "Add 0 to vault".
void ReceiveReviewSheet::refreshCounts() {
    const std::size_t picked = m_rows->selection().secretCount();
    m_count->setText(m_rows->countLine());
    m_add->setText(QStringLiteral("Add ") + QString::number(picked) + QStringLiteral(" to vault"));
    m_add->setEnabled(!m_importing && !m_rows->selection().empty() && m_placement->complete());
    m_discard->setEnabled(!m_importing);
}

QString ReceiveReviewSheet::busyText() const { return m_pages->currentIndex() == 0 ? m_busy->text() : QString(); }

// isHidden() reports whether the label itself was hidden, so the answer does not depend on the
// sheet being on screen.
QString ReceiveReviewSheet::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

void ReceiveReviewSheet::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// The shortcuts are active on the busy page too, hence the page check. Going through click() gives
// the keys the same path as the button.
void ReceiveReviewSheet::pressAdd() {
    if (m_add->isEnabled() && m_pages->currentIndex() == 1) m_add->click();
}

QCoro::Task<void> ReceiveReviewSheet::add() {
    const std::optional<std::string> destinationId = m_placement->destinationId();
    // Checked again here because add() is public and can be called without the button.
    if (m_importing || !m_add->isEnabled() || !destinationId) co_return;
    QPointer<ReceiveReviewSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    // Kept to find out after the import whether the flow still offers this same payload.
    const link::SharedPayload payload = m_rows->payload();
    const std::size_t picked = m_rows->selection().secretCount();
    // Set before the flow is called, so that state changes during the import reach the
    // error-keeping branch of follow(). The previous attempt's error is cleared for the same
    // reason: it must not be reported as this one's.
    m_importing = true;
    m_lastError.clear();
    setError(QString());
    m_busy->setText(QStringLiteral("Importing ") + ReviewSelection::counted(picked, QStringLiteral("secret")) +
                    QStringLiteral("\u2026"));
    m_busyNote->show();
    m_pages->setCurrentIndex(0);
    std::optional<std::string> newFolder = m_placement->newFolder();
    QCoro::Task<> importing = flow->acceptIncoming(*destinationId, m_rows->selection().nodes(),
                                                   m_placement->chosenIcon().toStdString(), std::move(newFolder));
    co_await std::move(importing);
    // The sheet may have been closed or destroyed during the import; there is then nobody left to
    // tell.
    if (!self || self->isAnswered()) co_return;
    const SharingState& state = flow->state();
    if (state.stage == SharingStage::done) {
        m_finished = true;
        // What was not added (already in the vault) is said as the sheet goes.
        if (state.error) showSnack(this, name(*state.error));
        answer(true);
        co_return;
    }
    // It did not work, or added nothing: say why rather than close as if it had.
    m_importing = false;
    // The state's present error comes first, then the last one follow() caught during the import,
    // then the general text.
    QString reason = state.error ? name(*state.error) : m_lastError;
    if (reason.isEmpty()) reason = kNotAdded;
    m_busy->setText(kReading);
    m_busyNote->hide();
    // The second test keeps two null payloads from counting as a match. On a match the ticks and
    // placement are still in place, so the user can try again.
    if (state.incoming == payload && payload) {
        m_pages->setCurrentIndex(1);
        setError(reason);
        refreshCounts();
        co_return;
    }
    // What arrived is no longer on offer, so closing must not decline anything.
    m_finished = true;
    showSnack(this, reason);
    answer(false);
}

QCoro::Task<void> ReceiveReviewSheet::discard() {
    if (m_finished) co_return;
    // Set before the wait, so that a second click or Esc during it does not decline again.
    m_finished = true;
    QPointer<ReceiveReviewSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    QCoro::Task<> declining = flow->declineIncoming();
    co_await std::move(declining);
    if (self && !self->isAnswered()) self->answer(false);
}

QCoro::Task<void> showReceiveReview(QWidget* anchor, std::shared_ptr<SharingFlow> flow) {
    // The answer is dropped: by the time the sheet closes it has already dealt with the flow and
    // shown its messages.
    QCoro::Task<std::optional<bool>> showing = showSheet<bool>(anchor, new ReceiveReviewSheet(std::move(flow)));
    co_await std::move(showing);
}

}  // namespace ostrel
