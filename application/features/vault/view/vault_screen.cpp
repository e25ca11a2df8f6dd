/*
 * Assembles the vault page (app bar, stacked pages, bottom area, floating add button and snack
 * line) inside a navigator and keeps it in step with the current VaultTree. When the tree's holder
 * changes, bindTree swaps the list and its connections; that, a change in the tree itself and the
 * setters for tabs and profiles all end in refresh. It derives texts, page and visibility from the
 * tree's state and the page choice, then has placeOverlays position what floats. Requests from the
 * bar and the lists go on to m_sheets, m_selection or the item routes, or leave as the screen's
 * own signals.
 */
#include "application/features/vault/view/vault_screen.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_item_routes.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/lock_countdown.h"
#include "application/features/vault/view/profile_tab_page.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/vault_app_bar.h"
#include "application/features/vault/view/vault_screen_keys.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_pages.h"
#include "application/router/page_navigator.h"
#include "application/shared/haptics.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/tab_order.h"
#include "application/theme/loading_mark.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kAddGlyph = 0xE145;
// The "Add item" button's distance from the page's right and bottom edges.
constexpr int kAddButtonMargin = 16;

}  // namespace

// The order of construction matters in two places: the own tree's pages enter the stack before any
// profile page can, and bindTree runs near the end because refresh and placeOverlays use the bar,
// the bottom area, the add button and the snack without checking them for null.
VaultScreen::VaultScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("vaultScreen"));
    // The route's fade shows the page as it stands until the first rows are in.
    m_loadingMark = new LoadingMark(this);
    // Built from the outside in, each widget made inside its parent. With the theme's style
    // sheet, every widget moved into a new parent is styled afresh, with all it holds: the
    // page built inside out was styled six times over, most of the unlock's turn.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pages, and under them the lock countdown's strip: the countdown is never drawn
    // over a page's content (its last rows, a setting at the foot of a long page).
    auto* frame = new QWidget;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    // The route factory feeds the backdrop from the preferences and the session.
    m_backdrop = new OstrelBackdrop(frame, this);
    layout->addWidget(m_backdrop);
    m_root = new QWidget;
    m_navigator = new PageNavigator(m_root, frame);
    frameLayout->addWidget(m_navigator, 1);
    auto* pageLayout = new QVBoxLayout(m_root);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    m_bar = new VaultAppBar({m_inputs.session, m_inputs.lock, m_inputs.sync, m_inputs.clock,
                             [this](const QString& text) { showSnack(text); }},
                            m_root);
    m_context.bar = m_bar;
    connect(m_bar, &VaultAppBar::titleHeld, this, [this] { m_sheets.disableBiometrics(); });
    connect(m_bar, &VaultAppBar::searchRequested, this, &VaultScreen::openSearch);
    connect(m_bar, &VaultAppBar::selectionToggled, this, [this] { m_selection.toggleSelection(); });
    connect(m_bar, &VaultAppBar::sortRequested, this, &VaultScreen::openSortDialog);
    connect(m_bar, &VaultAppBar::menuEntryChosen, this,
            [this](const QString& label) { m_sheets.openMenuEntry(label); });
    pageLayout->addWidget(m_bar);

    m_tabPages = new QStackedWidget(m_root);
    m_pages = new VaultTreePages(m_tabPages);
    // An empty tree may have no parent to offer, and then "" adds at the top. addItem differs
    // here: without a parent it does nothing.
    connect(m_pages, &VaultTreePages::firstSecretRequested, this, [this] {
        if (m_inputs.items && m_context.tree)
            m_inputs.items->showAddSheet(m_root, m_context.tree, addParent().value_or(""));
    });
    // Takes index 0 of the stack, which VaultPageChoice reserves for the own tree.
    m_tabPages->addWidget(m_pages);
    pageLayout->addWidget(m_tabPages, 1);
    m_profiles = new VaultProfilePages(m_tabPages, m_inputs.items, this);
    // A page is announced once, when it is made, so the wiring isn't repeated when a later profile
    // list keeps that page.
    connect(m_profiles, &VaultProfilePages::pageMade, this, [this](ProfileTabPage* page) {
        relayDrags(page->treeList());
        connect(page->treeList(), &VaultTreeList::destinationRequested, this,
                [this](const TreeRow& row, const std::string& destinationId) {
                    m_sheets.chooseDestination(row, destinationId);
                });
        connect(page, &ProfileTabPage::folderShareRequested, this,
                &VaultScreen::folderShareRequested);
    });

    // Shared by the selection bar and the tab strip; refresh hides it when neither is to show, so
    // that it takes no room.
    m_bottom = new QWidget(m_root);
    m_bottomLayout = new QVBoxLayout(m_bottom);
    m_bottomLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_bottom);

    m_addButton = new QPushButton(MaterialIcons::icon(kAddGlyph, Tone::OnAccent), kAddItem, m_root);
    m_addButton->setObjectName(QStringLiteral("addItemButton"));
    m_addButton->setAccessibleName(kAddItem);
    setRole(m_addButton, WidgetRole::FilledButton);
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        Haptics::tap();
        addItem();
    });
    // The overlays are measured against m_root, so its own resizes have to move them as well as
    // those of the screen.
    m_root->installEventFilter(this);
    installEventFilter(this);  // to hand the keyboard to the page as the screen shows

    // Like the add button, a child of m_root in no layout: showSnack gives it its size and
    // placeOverlays its position.
    m_snack = new QLabel(m_root);
    m_snack->setObjectName(QStringLiteral("vaultSnack"));
    m_snack->setAlignment(Qt::AlignCenter);
    m_snack->setWordWrap(true);
    setRole(m_snack, WidgetRole::Snack);
    m_snack->hide();
    m_snackTimer.setSingleShot(true);
    connect(&m_snackTimer, &QTimer::timeout, m_snack, &QLabel::hide);

    m_navigator->setBackVeto(m_root, [this] { return m_selection.allowBack(); });
    connect(m_navigator, &PageNavigator::topChanged, this, &VaultScreen::placeOverlays);
    // Back on this page from the editor or another page: the keyboard goes to the tree,
    // where the user left off, rather than to the page as a whole.
    connect(m_navigator, &PageNavigator::topChanged, this, [this](QWidget* top) {
        QWidget* focused = QApplication::focusWidget();
        // Focus already inside the page, say on one of its buttons, is left alone. The list takes
        // it only when nothing has it, the page as a whole has it, or it lies outside the page,
        // and only while the tree is the page showing.
        if (top == m_root && m_list && page() == Page::Tree &&
            (!focused || focused == m_root || !m_root->isAncestorOf(focused)))
            m_list->view()->setFocus(Qt::OtherFocusReason);
    });
    // Part of the frame and not of m_root, so it keeps its place while other pages are pushed on
    // the navigator.
    m_countdown = new LockCountdown(m_inputs.deadline, m_inputs.clock, frame);
    frameLayout->addWidget(m_countdown, 0, Qt::AlignLeft);

    addVaultShortcuts(*this, [this] { m_selection.selectAll(); });

    // The screen takes over the watch and rebinds whenever its holder changes. The watch may be
    // null; the screen then stays in the loading state.
    if (m_inputs.tree) {
        m_inputs.tree->setParent(this);
        connect(m_inputs.tree, &HolderWatchBase::changed, this, &VaultScreen::bindTree);
    }
    // Either of the two may be null. The list is given both values at once, so a change in one
    // reads both again.
    for (auto* values : {m_inputs.profileChips, m_inputs.linkedPaths}) {
        if (!values) continue;
        values->setParent(this);
        // A rebuilt tree brings new holders of these values too.
        connect(values, &HolderWatchBase::changed, this, [this] {
            if (m_list)
                m_list->setRowValues(
                    m_inputs.profileChips ? m_inputs.profileChips->holder().get() : nullptr,
                    m_inputs.linkedPaths ? m_inputs.linkedPaths->holder().get() : nullptr);
        });
    }
    // The first binding is made by hand, as the signal connected above reports only later changes.
    // With no tree yet it makes no list and just shows the loading state.
    bindTree();
    placeOverlays();
}

VaultScreen::~VaultScreen() = default;

// The list, the selection bar and the connections are replaced only when the holder gives a
// different tree; for the same tree this is just a refresh.
void VaultScreen::bindTree() {
    std::shared_ptr<VaultTree> tree = m_inputs.tree ? m_inputs.tree->holder() : nullptr;
    if (tree != m_context.tree) {
        // The tree is shared and may outlive this binding, so its signals are cut off here. Those
        // of the old list end with its deletion.
        if (m_context.tree) disconnect(m_context.tree.get(), nullptr, this, nullptr);
        // Deleted at once and set to null, so that the slot doesn't hold two lists and the checks
        // of m_list elsewhere hold when there is no new tree. m_context still keeps the old tree
        // alive at this point.
        delete m_list;
        m_list = nullptr;
        m_selection.dropSelectionBar();
        m_context.tree = std::move(tree);
        if (m_context.tree) {
            m_list = new VaultTreeList(m_context.tree, std::nullopt, m_pages->treeSlot());
            m_pages->treeSlot()->layout()->addWidget(m_list);
            m_list->setRowValues(
                m_inputs.profileChips ? m_inputs.profileChips->holder().get() : nullptr,
                m_inputs.linkedPaths ? m_inputs.linkedPaths->holder().get() : nullptr);
            connect(m_list, &VaultTreeList::addRequested, this,
                    [this](const std::string& folderId) {
                        if (m_inputs.items) m_inputs.items->showAddSheet(m_root, m_context.tree, folderId);
                    });
            connect(m_list, &VaultTreeList::renameRequested, this,
                    [this](const std::string& folderId) { m_sheets.renameFolder(folderId); });
            connect(m_list, &VaultTreeList::deleteFolderRequested, this,
                    [this](const std::string& folderId) { m_sheets.deleteFolder(folderId); });
            connect(m_list, &VaultTreeList::deleteRowRequested, this,
                    [this](const TreeRow& row) { m_sheets.deleteRow(row); });
            connect(m_list, &VaultTreeList::destinationRequested, this,
                    [this](const TreeRow& row, const std::string& destinationId) {
                        m_sheets.chooseDestination(row, destinationId);
                    });
            m_list->setDetailsFactory([this](const TreeRow& row) { return secretDetails(row); });
            relayDrags(m_list);
            m_selection.makeSelectionBar(m_bottomLayout);
            connect(m_context.tree.get(), &VaultTree::changed, this, &VaultScreen::refresh);
        }
    }
    refresh();
}

// Signals joined to signals: whoever listens to the screen hears the own list and the profile
// pages' lists alike.
void VaultScreen::relayDrags(VaultTreeList* list) {
    connect(list, &VaultTreeList::rowDragStarted, this, &VaultScreen::rowDragStarted);
    connect(list, &VaultTreeList::rowDragEnded, this, &VaultScreen::rowDragEnded);
    connect(list, &VaultTreeList::tabDropRequested, this, &VaultScreen::tabDropRequested);
    connect(list, &VaultTreeList::folderShareRequested, this, &VaultScreen::folderShareRequested);
}

// Can be called at any time, as it sets everything afresh from the present state; without a tree
// it uses the loading state. The pages are updated first because page() below reads the result.
void VaultScreen::refresh() {
    const VaultTreeState state = m_context.tree ? m_context.tree->state() : VaultTreeState::loadingState();
    const bool changed = m_pages->showState(state);
    m_loadingMark->setLoading(state.loading());
    // Only when showState reports a change, so that an ordinary update of the tree doesn't move
    // the keyboard focus.
    if (changed) settleVaultFocus(*this, page() == Page::Tree);

    const VaultPageChoice& choice = m_profiles->choice();
    m_bar->title()->setText(choice.title);
    m_tabPages->setCurrentIndex(choice.page);
    const bool selecting = state.selectionMode();
    // Both the toggle and the add button belong to the own tree and hide on a profile tab. The add
    // button also hides while selecting and while there is no root to add under.
    m_bar->showSelecting(!choice.profileTab && !state.isEmpty(), selecting);
    m_addButton->setVisible(!choice.profileTab && !selecting && !state.roots().empty());
    // While selecting, the selection bar takes the tab strip's place. With no strip and no
    // selection the whole bottom area goes.
    if (SelectionBar* bar = m_selection.bar()) bar->setVisible(selecting);
    if (m_tabStrip) m_tabStrip->setVisible(!selecting);
    m_bottom->setVisible(selecting || !m_tabStrip.isNull());
    // Comes last because it reads whether the bottom area is visible.
    placeOverlays();
}

// The home root if the state names one, else the first root, else nothing, as when no tree is
// bound or it has no roots.
std::optional<std::string> VaultScreen::addParent() const {
    if (!m_context.tree) return std::nullopt;
    const auto& state = m_context.tree->state();
    if (state.homeRootId()) return state.homeRootId();
    if (!state.roots().empty()) return state.roots().front()->id;
    return std::nullopt;
}

// Does nothing in selection mode. The button is hidden then, but the check also covers a call that
// doesn't come from the button.
void VaultScreen::addItem() {
    if (!m_context.tree || !m_inputs.items || m_context.tree->state().selectionMode()) return;
    const auto parent = addParent();
    if (!parent) return;
    // Over the root page: the editor is pushed on the screen's own navigator.
    m_inputs.items->showAddSheet(m_root, m_context.tree, *parent);
}

void VaultScreen::openSortDialog() {
    m_sheets.openSortDialog();
}

void VaultScreen::openSearch() {
    m_sheets.openSearch();
}

void VaultScreen::addSelectionToProfile() {
    m_sheets.addSelectionToProfile();
}

// Null when there are no item routes or no tree. The hooks are filled in anew for each row.
QWidget* VaultScreen::secretDetails(const TreeRow& row) {
    if (!m_inputs.items || !m_context.tree) return nullptr;
    VaultItemRoutes::DetailsHooks hooks;
    hooks.isMaster = m_context.isMaster();
    // A rebuilt tree brings new holders, so the details may outlast these values. The QPointer
    // turns null when they are destroyed, and the lookup then gives an empty list, as it does for
    // a node with no entry.
    QPointer<RowValues> linked =
        m_inputs.linkedPaths ? m_inputs.linkedPaths->holder().get() : nullptr;
    hooks.linkedPaths = [linked](const std::string& nodeId) {
        if (!linked) return std::vector<std::string>{};
        const auto it = linked->value().find(nodeId);
        return it == linked->value().end() ? std::vector<std::string>{} : it->second;
    };
    hooks.manageAccess = m_manageAccess;
    // The row is captured by value, since the reference may not last until the hook is called. The
    // choice starts at the row's present parent.
    hooks.moveOrCopy = [this, row] { m_sheets.chooseDestination(row, row.parentId); };
    return m_inputs.items->secretDetails(m_context.tree, row, std::move(hooks));
}

// Read as details are built, so set it before the first secret is expanded.
void VaultScreen::setManageAccess(ManageAccess manageAccess) {
    m_manageAccess = std::move(manageAccess);
}

// Deletes the strip set before, so `strip` has to be another widget or null. The layout makes it a
// child of the bottom area, which then owns it; null leaves no strip.
void VaultScreen::setTabStrip(QWidget* strip) {
    delete m_tabStrip;
    m_tabStrip = strip;
    if (strip) m_bottomLayout->addWidget(strip);
    refresh();
}

// Rebuilding the pages can shift the stack's current index, and m_profiles only records the
// choice; refresh applies it to the title and the stack. The same goes for showProfiles.
void VaultScreen::setProfileTrees(ProfileTrees trees) {
    m_profiles->setProfileTrees(std::move(trees));
    refresh();
}

void VaultScreen::showProfiles(std::vector<Profile> profiles,
                               std::optional<std::string> activeTabId) {
    m_profiles->showProfiles(std::move(profiles), std::move(activeTabId));
    refresh();
}

ProfileTabPage* VaultScreen::profilePage(const std::string& profileId) const {
    return m_profiles->profilePage(profileId);
}

// The bar is made once the choices are handed over, and refresh then sets its visibility from the
// selection mode.
void VaultScreen::setProfileChoices(ProfileChoices choices) {
    m_sheets.setProfileChoices(std::move(choices));
    m_selection.makeSelectionBar(m_bottomLayout);
    refresh();
}

LockButton* VaultScreen::lockButton() const { return m_bar->lockButton(); }
QToolButton* VaultScreen::selectionToggle() const { return m_bar->selectionToggle(); }
QToolButton* VaultScreen::searchButton() const { return m_bar->searchButton(); }
SyncButton* VaultScreen::syncButton() const { return m_bar->syncButton(); }
QToolButton* VaultScreen::moreButton() const { return m_bar->moreButton(); }
QLabel* VaultScreen::title() const { return m_bar->title(); }
VaultScreen::Page VaultScreen::page() const { return m_pages->page(); }

// isVisible is also false while a parent is hidden, so a text set before the screen shows reads as
// empty.
QString VaultScreen::snackText() const {
    return m_snack->isVisible() ? m_snack->text() : QString();
}

// A second text replaces the first and restarts the timer, so it gets its full time. The width
// limit comes before adjustSize because the text wraps: a screen 360 wide allows 312, one 220 wide
// the minimum of 200. Placing follows once the new size is known.
void VaultScreen::showSnack(const QString& text, int forMs) {
    m_snack->setText(text);
    m_snack->setMaximumWidth(std::max(200, width() - 48));
    m_snack->adjustSize();
    m_snack->show();
    placeOverlays();
    m_snackTimer.start(forMs);
}

bool VaultScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root && event->type() == QEvent::Resize) placeOverlays();
    if (watched == this && event->type() == QEvent::Show) settleVaultFocus(*this, false);
    return QWidget::eventFilter(watched, event);
}

bool VaultScreen::focusNextPrevChild(bool next) {
    QList<QWidget*> stops = tabStops(this);
    // "Add item" floats over the list's corner, outside the page's layout: it comes after
    // the list and before the bar at the bottom, as it stands on screen.
    if (stops.removeOne(m_addButton)) {
        qsizetype at = 0;
        while (at < stops.size() && !m_bottom->isAncestorOf(stops[at]) && !m_countdown->isAncestorOf(stops[at]) &&
               stops[at] != m_countdown)
            ++at;
        stops.insert(at, m_addButton);
    }
    return focusNextStop(stops, next);
}

void VaultScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Works from the upper edge of the bottom area. On a page of 400 by 700 with a bottom area 60
// high, `bottom` is 640: a button of 120 by 40 lands at 264, 584 and a snack of 300 by 40 at 50,
// 512, which leaves 32 pixels between them.
void VaultScreen::placeOverlays() {
    const int bottom = m_root->height() - (m_bottom->isVisible() ? m_bottom->height() : 0);
    m_addButton->adjustSize();
    m_addButton->move(m_root->width() - m_addButton->width() - kAddButtonMargin,
                      bottom - m_addButton->height() - kAddButtonMargin);
    // Both overlays share their parent with the pages, so they are raised to be drawn on top.
    m_addButton->raise();
    // Called after the move, as the list is handed the button itself.
    if (m_list) m_list->view()->keepClearOf(*m_addButton, kAddButtonMargin);
    m_snack->move((m_root->width() - m_snack->width()) / 2, bottom - m_snack->height() - 88);
    m_snack->raise();
}

}  // namespace ostrel
