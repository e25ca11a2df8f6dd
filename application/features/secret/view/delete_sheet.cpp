/*
 * Lets the user pick where each chosen item is deleted from, then applies those choices. The sheet
 * opens with a progress bar, loads the targets, and hands the model a plan that the list edits
 * from then on. Each tick makes the model signal a change, which re-evaluates the buttons.
 * Applying locks the sheet, waits for the tree to carry out the plan, and then either answers true
 * or unlocks the sheet for another try.
 */
#include "application/features/secret/view/delete_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/secret/view/delete_choice_delegate.h"
#include "application/features/secret/view/delete_choice_model.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {

// The choices take what the sheet's height allows: the sheet opens tall enough to show
// several blocks, with the buttons below them.
class ChoiceList : public QListView {
public:
    using QListView::QListView;
    // Eight lines of 48 ask for 384 pixels in height, whatever the number of rows.
    QSize sizeHint() const override { return {480, 8 * DeleteChoiceDelegate::kLineHeight}; }
};

}  // namespace

DeleteSheet::DeleteSheet(QPointer<VaultTree> tree, std::vector<std::string> nodeIds, QString label, Applied applied,
                         QWidget* parent)
    : Sheet(parent), m_tree(std::move(tree)), m_nodeIds(std::move(nodeIds)), m_label(std::move(label)),
      m_applied(std::move(applied)) {
    setObjectName(QStringLiteral("deleteSheet"));
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(textLabel(QStringLiteral("Delete \"") + m_label + QStringLiteral("\"?"), type.titleLarge, this));
    m_note = textLabel(QString(), type.bodySmall.withTone(Tone::Muted), this);
    m_note->setWordWrap(true);
    m_note->hide();
    layout->addWidget(m_note);
    m_progress = new QProgressBar(this);
    // Equal bounds make the bar show activity without a percentage, since the amount of work is
    // not known.
    m_progress->setRange(0, 0);
    layout->addWidget(m_progress);

    m_model = new DeleteChoiceModel(this);
    m_list = new ChoiceList(this);
    m_list->setObjectName(QStringLiteral("deleteChoices"));
    m_list->setAccessibleName(kChoices);
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted along.
    m_list->setItemDelegate(new DeleteChoiceDelegate(m_list));
    // Lets the view measure one row and reuse the result, which matters with thousands of blocks.
    // It holds only while the delegate gives all rows the same height.
    m_list->setUniformItemSizes(true);
    // The choices are check states in the model, so a selection highlight would mean nothing here.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->hide();
    layout->addWidget(m_list, 1);
    m_empty = textLabel(kEmptyFolder, type.bodyMedium.withTone(Tone::Muted), this);
    m_empty->hide();
    layout->addWidget(m_empty);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_cancel = roleButton(QStringLiteral("Cancel"), int(WidgetRole::TextButton), this);
    m_delete = roleButton(QStringLiteral("Delete"), int(WidgetRole::FilledButton), this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_delete, &QPushButton::clicked, this, [this] { detach(this, apply()); });
    connect(m_model, &DeleteChoiceModel::choicesChanged, this, [this] { refreshButtons(); });
    refreshButtons();
    // Loading starts from the event loop, after the constructor has returned. As the sheet is the
    // timer's context, nothing runs if it is destroyed first.
    QTimer::singleShot(0, this, [this] { detach(this, load()); });
}

const DeletionPlan* DeleteSheet::plan() const { return m_model->plan(); }

// Swaps the progress bar for the list, or for the empty folder message when the targets hold no
// secrets. The plan is set before the buttons are refreshed, because Delete stays disabled without
// one.
QCoro::Task<void> DeleteSheet::load() {
    if (!m_tree) co_return;
    QCoro::Task<DeletionTargets> loading = m_tree->selection().deleteTargets(m_nodeIds);
    DeletionTargets targets = co_await whileAlive(this, std::move(loading));
    // Must be read before the targets are moved into the plan, which leaves them in an unspecified
    // state.
    const bool none = targets.secrets.empty();
    // Made in place: the plan takes the targets as they are and notes only the choices
    // changed from the first ones.
    m_model->setPlan(std::make_unique<DeletionPlan>(std::move(targets)));
    m_progress->hide();
    m_note->setText(none ? QStringLiteral("This cannot be undone.")
                         : QStringLiteral("For each item, choose where to delete it from. This cannot be undone."));
    m_note->show();
    m_list->setVisible(!none);
    m_empty->setVisible(none);
    refreshButtons();
}

void DeleteSheet::refreshButtons() {
    m_cancel->setEnabled(!m_busy);
    m_delete->setText(m_busy ? QStringLiteral("Deleting\u2026") : QStringLiteral("Delete"));
    // The plan is null until loading is done, so it is tested before it is asked whether there is
    // anything to delete.
    m_delete->setEnabled(!m_busy && plan() && plan()->canDelete());
}

// The flag has to change before the refresh, which reads it. The model is told as well, so that no
// tick can alter the plan while it is being applied.
void DeleteSheet::setBusy(bool busy) {
    m_busy = busy;
    m_model->setBusy(busy);
    refreshButtons();
}

// Repeats the button's conditions, because this method is public and can be called without the
// button. A second call during a running deletion ends at the busy test.
QCoro::Task<void> DeleteSheet::apply() {
    if (m_busy || !plan() || !plan()->canDelete() || !m_tree) co_return;
    // The sheet may be destroyed during the wait below, and this pointer tells whether its members
    // can still be used afterwards.
    QPointer<DeleteSheet> self(this);
    setBusy(true);
    // Kept as a local, since the member goes away with the sheet.
    QPointer<VaultTree> tree = m_tree;
    // The profiles and secret ids are collected before the deletions run, for the callback that
    // follows them.
    const std::set<std::string> profiles = plan()->profilesTouched();
    std::vector<std::string> secretIds;
    for (const SecretTarget& s : plan()->targets().secrets) secretIds.push_back(s.id);
    try {
        QCoro::Task<void> applying = tree->edits().applyDeletions(plan()->targets().folderIds, plan()->choices());
        co_await std::move(applying);
    } catch (const std::exception&) {
        // Nothing is reported as done: the sheet can be dismissed again, and answers false.
        if (!self) co_return;
        setBusy(false);
        showSnack(this, QStringLiteral("Could not delete these. Please try again."));
        co_return;
    }
    // Reached only on success, so a failed attempt keeps the selection.
    if (tree) tree->selection().clearSelection();
    if (m_applied) m_applied(profiles, secretIds);
    if (self) answer(true);
}

QCoro::Task<bool> showDeleteSheet(QWidget* anchor, QPointer<VaultTree> tree, std::vector<std::string> nodeIds,
                                  QString label, DeleteSheet::Applied applied) {
    QCoro::Task<std::optional<bool>> shown =
        showSheet<bool>(anchor, new DeleteSheet(std::move(tree), std::move(nodeIds), std::move(label), std::move(applied)));
    const std::optional<bool> result = co_await std::move(shown);
    // A sheet dismissed without an answer counts as false, just like Cancel.
    co_return result.value_or(false);
}

}  // namespace ostrel
