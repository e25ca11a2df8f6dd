/*
 * Shows one profile's tree as a stack of four pages, with an "Add item" button floating above
 * them. Each change signal from the tree runs refresh(), which picks the page from the tree's
 * state, updates the error text and hides the button in selection mode. The empty page is a drop
 * target that reports a dropped row through folderShareRequested instead of changing the tree
 * itself. The button lies outside the layout, so placeAddButton() positions it again after every
 * refresh and resize.
 */
#include "application/features/vault/view/profile_tab_page.h"

#include <QDropEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#include "application/features/vault/controller/vault_item_routes.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/centred_page.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/shared/haptics.h"
#include "application/shared/opening_indicator.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kAddGlyph = 0xE145;
// The "Add item" button's distance from the page's right and bottom edges.
constexpr int kAddButtonMargin = 16;

// Where rows dragged out of another tree may land while the profile has nothing yet.
class EmptyDropTarget : public QWidget {
public:
    using Dropped = std::function<void(const std::string& nodeId)>;

    // The content widget passes to this widget's layout and is owned here from then on.
    EmptyDropTarget(std::string profileId, QWidget* content, Dropped dropped)
        : m_profileId(std::move(profileId)), m_dropped(std::move(dropped)) {
        setAcceptDrops(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (takes(event)) event->acceptProposedAction();
        else event->ignore();
    }
    // Gives the same answer as on entering, so the drag cursor stays consistent while the pointer
    // moves over the page.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (takes(event)) event->acceptProposedAction();
        else event->ignore();
    }
    // Checks the row again before using it. takes() is false when the data holds no row, so the
    // pointer dereferenced below is not null.
    void dropEvent(QDropEvent* event) override {
        if (!takes(event)) return event->ignore();
        event->acceptProposedAction();
        m_dropped(VaultTreeModel::dragged(event->mimeData())->row().ref.id);
    }

private:
    // A row of this program's trees, unless it came out of this very profile's tree.
    bool takes(const QDropEvent* event) const {
        const TreeRowMime* row = VaultTreeModel::dragged(event->mimeData());
        return row && row->profileId() != m_profileId;
    }

    std::string m_profileId;
    Dropped m_dropped;
};

}  // namespace

ProfileTabPage::ProfileTabPage(std::string profileId, std::shared_ptr<VaultTree> tree,
                               QObject* keepAlive, std::shared_ptr<VaultItemRoutes> items,
                               QWidget* parent)
    : QWidget(parent),
      m_profileId(std::move(profileId)),
      m_tree(std::move(tree)),
      m_items(std::move(items)) {
    setAccessibleName(QString::fromStdString(m_profileId));
    // As a child of the page the handle is deleted together with it. Null is accepted and means
    // there is nothing to hold.
    if (keepAlive) keepAlive->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget;
    // The order of the addWidget calls is fixed: refresh() uses the TreePage value as the stack
    // index. Loading comes first, then error, empty and tree; a page inserted or moved here needs
    // the same change in that enum.
    m_pages->addWidget(new OpeningIndicator);
    m_errorText =
        centredText(QString(), OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    m_pages->addWidget(centredColumn(
        {centredText(kCouldNotOpen, OstrelTheme::current().text.titleMedium), m_errorText}));
    const TextStyle muted = OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted);
    m_empty = new EmptyDropTarget(
        m_profileId, centredColumn({centredText(kNothingShared, muted), centredText(kDragHere, muted)}),
        [this](const std::string& nodeId) {
            // An item out of "My vault" lands at the top level of the profile.
            emit folderShareRequested(tree_drop::FolderShare{std::string(), nodeId, m_profileId});
        });
    m_pages->addWidget(m_empty);
    m_list = new VaultTreeList(m_tree, m_profileId);
    m_pages->addWidget(m_list);
    layout->addWidget(m_pages);

    // New items go to the top level of the profile.
    m_addButton = new QPushButton(MaterialIcons::icon(kAddGlyph, Tone::OnAccent),
                                  QStringLiteral("Add item"), this);
    m_addButton->setAccessibleName(m_addButton->text());
    setRole(m_addButton, WidgetRole::FilledButton);
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        Haptics::tap();
        // Without item routes the click gives its tap and opens nothing.
        if (m_items) m_items->showAddSheet(this, m_tree, std::string());
    });
    connect(m_list, &VaultTreeList::addRequested, this, [this](const std::string& folderId) {
        if (m_items) m_items->showAddSheet(this, m_tree, folderId);
    });
    if (m_tree) connect(m_tree.get(), &VaultTree::changed, this, &ProfileTabPage::refresh);
    refresh();
}

// Can run without a tree, which counts as still loading. The constructor calls it once at the end,
// since the tree may have reached its state before the signal was connected.
void ProfileTabPage::refresh() {
    const VaultTreeState state = m_tree ? m_tree->state() : VaultTreeState::loadingState();
    m_page = treePageFor(state);
    if (state.error()) m_errorText->setText(QString::fromStdString(*state.error()));
    m_pages->setCurrentIndex(static_cast<int>(m_page));
    m_addButton->setVisible(!state.selectionMode());
    // Placed again here because the button may have been hidden or shown just above.
    placeAddButton();
}

void ProfileTabPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAddButton();
}

// Puts the button in the bottom right corner. On an 800 by 600 page a 120 by 40 button lands at x
// = 800 - 120 - 16 = 664 and y = 600 - 40 - 16 = 544. The size is adjusted first because the
// position depends on it.
void ProfileTabPage::placeAddButton() {
    m_addButton->adjustSize();
    m_addButton->move(width() - m_addButton->width() - kAddButtonMargin,
                      height() - m_addButton->height() - kAddButtonMargin);
    // The stack of pages fills the same area, so the button has to be lifted above it to be seen
    // and clicked.
    m_addButton->raise();
    m_list->view()->keepClearOf(*m_addButton, kAddButtonMargin);
}

}  // namespace ostrel
