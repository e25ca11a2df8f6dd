#include "application/features/vault/view/vault_screen.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleHints>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/search/view/search_sheet.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_item_routes.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/add_to_profile.h"
#include "application/features/vault/view/centred_page.h"
#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/lock_countdown.h"
#include "application/features/vault/view/move_or_copy_sheet.h"
#include "application/features/vault/view/profile_tab_page.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/sort_dialog.h"
#include "application/features/vault/view/sync_button.h"
#include "application/features/vault/view/vault_screen_routes.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/router/page_navigator.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/folder_sheet.h"
#include "application/shared/haptics.h"
#include "application/shared/menu_button.h"
#include "application/shared/opening_indicator.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/ostrel_mark.h"
#include "application/shell/session/session.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr int kAppBarHeight = 56;
constexpr char32_t kChecklist = 0xE6B1;
constexpr char32_t kMoreVert = 0xE5D4;
constexpr char32_t kSortGlyph = 0xE164;
constexpr char32_t kAddGlyph = 0xE145;
constexpr char32_t kErrorOutline = 0xE001;
constexpr char32_t kSearchGlyph = 0xE8B6;
constexpr char32_t kSettingsGlyph = 0xE8B8;
constexpr char32_t kDevicesGlyph = 0xE1B1;
constexpr char32_t kQrGlyph = 0xEF6B;
constexpr char32_t kFolderOpenGlyph = 0xE2C8;

// The app bar: the palette's base colour at 62 % with a hairline along its bottom edge.
class AppBar : public QWidget {
public:
    explicit AppBar(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(kAppBarHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(colors().background, 0.62));
        painter.fillRect(QRect(0, height() - 1, width(), 1), withOpacity(colors().border, 0.5));
    }
};

// A glyph drawn from the theme in force.
class Glyph : public QWidget {
public:
    Glyph(char32_t glyph, int size, Tone tone) : m_glyph(glyph), m_tone(tone) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        MaterialIcons::paint(painter, rect(), m_glyph, colors().of(m_tone));
    }

private:
    char32_t m_glyph;
    Tone m_tone;
};

QToolButton* barButton(const QString& tip, char32_t glyph, Tone tone,
                       QToolButton* button = new QToolButton) {
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(MaterialIcons::icon(glyph, tone));
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Gives the keyboard to the page the screen shows, unless it is on that page already
// (with `toTree`, the tree takes it even then: it has just come). The password typed to
// open the vault took the keyboard to a screen that has gone: the tree, else the page's
// own button, else the page has it, so that Ctrl+N and the screen's other keys answer.
void settleFocus(VaultScreen& screen, bool toTree) {
    PageNavigator* navigator = screen.navigator();
    if (!screen.isVisible() || !navigator || navigator->depth() != 0) return;
    QWidget* page = navigator->top();
    const QWidget* focused = QApplication::focusWidget();
    const bool ours = focused && focused->isVisible() && page->isAncestorOf(focused);
    if (ours && !toTree) return;
    if (screen.page() == VaultScreen::Page::Tree && screen.treeList()) {
        screen.treeList()->view()->setFocus(Qt::OtherFocusReason);
    } else if (auto* first = page->findChild<QPushButton*>(QStringLiteral("firstSecret"));
               first && screen.page() == VaultScreen::Page::Empty) {
        first->setFocus(Qt::OtherFocusReason);
    } else if (!ours) {
        page->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace

VaultScreen::VaultScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("vaultScreen"));
    m_root = new QWidget;
    auto* pageLayout = new QVBoxLayout(m_root);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    auto* bar = new AppBar;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 0, 4, 0);
    m_title = new QLabel(kTitle);
    m_title->setObjectName(QStringLiteral("vaultTitle"));
    OstrelTypography::apply(m_title, OstrelTheme::current().text.titleLarge);
    // A long press on the title turns biometric unlock off; nothing hints at it.
    m_title->installEventFilter(this);
    m_titleHold.setSingleShot(true);
    m_titleHold.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&m_titleHold, &QTimer::timeout, this, &VaultScreen::titleHeld);
    barLayout->addWidget(m_title);
    barLayout->addStretch();
    m_syncButton = new SyncButton(m_inputs.sync, m_inputs.clock,
                                  [this](const QString& text) { showSnack(text); });
    barLayout->addWidget(m_syncButton);
    m_searchButton = barButton(kSearch, kSearchGlyph, Tone::Text);
    connect(m_searchButton, &QToolButton::clicked, this, &VaultScreen::openSearch);
    barLayout->addWidget(m_searchButton);
    m_selectToggle = barButton(kSelect, kChecklist, Tone::Text);
    connect(m_selectToggle, &QToolButton::clicked, this, &VaultScreen::toggleSelection);
    barLayout->addWidget(m_selectToggle);
    m_lockButton = new LockButton(m_inputs.session, m_inputs.lock);
    barLayout->addWidget(m_lockButton);
    m_more = barButton(kMore, kMoreVert, Tone::Text, new MenuButton);
    auto* menu = new QMenu(m_more);
    QAction* sort = menu->addAction(MaterialIcons::icon(kSortGlyph, Tone::Text), kSortEntry);
    connect(sort, &QAction::triggered, this, &VaultScreen::openSortDialog);
    // The later screens are pushed over this one, which stays below them.
    const std::pair<QString, char32_t> entries[] = {{kPreferencesEntry, kSettingsGlyph},
                                                    {kDevicesEntry, kDevicesGlyph},
                                                    {kReceiveQrEntry, kQrGlyph},
                                                    {kImportEntry, kFolderOpenGlyph}};
    for (const auto& [label, glyph] : entries) {
        QAction* entry = menu->addAction(MaterialIcons::icon(glyph, Tone::Text), label);
        connect(entry, &QAction::triggered, this, [this, label] {
            VaultScreenRoutes* routes = m_inputs.routes.get();
            if (!routes) return;
            QWidget* over = m_navigator->top();
            if (label == kPreferencesEntry)
                routes->openPreferences(over);
            else if (label == kDevicesEntry)
                routes->openLinkedDevices(over);
            else if (label == kReceiveQrEntry)
                routes->openReceiveByQr(over);
            else
                routes->importFile(over);
        });
    }
    m_more->setMenu(menu);
    barLayout->addWidget(m_more);
    barLayout->addSpacing(4);
    pageLayout->addWidget(bar);

    m_pages = new QStackedWidget;
    m_pages->addWidget(new OpeningIndicator);
    m_errorText =
        centredText(QString(), OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    m_pages->addWidget(centredColumn(
        {new Glyph(kErrorOutline, 40, Tone::Muted),
         centredText(kCouldNotOpen, OstrelTheme::current().text.titleMedium), m_errorText}));
    auto* first = new QPushButton(MaterialIcons::icon(kAddGlyph, Tone::OnAccent), kFirstSecret);
    first->setObjectName(QStringLiteral("firstSecret"));
    setRole(first, WidgetRole::FilledButton);
    connect(first, &QPushButton::clicked, this, [this] {
        if (m_inputs.items && m_tree)
            m_inputs.items->showAddSheet(m_root, m_tree, addParent().value_or(""));
    });
    m_pages->addWidget(centredColumn(
        {new OstrelMark(160), centredText(kEmptyTitle, OstrelTheme::current().text.titleLarge),
         centredText(kEmptyLine, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted)),
         first}));
    m_treeSlot = new QWidget;
    auto* slotLayout = new QVBoxLayout(m_treeSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_treeSlot);
    m_tabPages = new QStackedWidget;
    m_tabPages->addWidget(m_pages);
    pageLayout->addWidget(m_tabPages, 1);

    m_bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(m_bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_bottom);

    m_addButton = new QPushButton(MaterialIcons::icon(kAddGlyph, Tone::OnAccent), kAddItem, m_root);
    m_addButton->setObjectName(QStringLiteral("addItemButton"));
    m_addButton->setAccessibleName(kAddItem);
    setRole(m_addButton, WidgetRole::FilledButton);
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        Haptics::tap();
        addItem();
    });
    m_root->installEventFilter(this);
    installEventFilter(this);  // to hand the keyboard to the page as the screen shows

    m_snack = new QLabel(m_root);
    m_snack->setObjectName(QStringLiteral("vaultSnack"));
    m_snack->setAlignment(Qt::AlignCenter);
    m_snack->setWordWrap(true);
    setRole(m_snack, WidgetRole::Snack);
    m_snack->hide();
    m_snackTimer.setSingleShot(true);
    connect(&m_snackTimer, &QTimer::timeout, m_snack, &QLabel::hide);

    // The route factory feeds the backdrop from the preferences and the session.
    m_navigator = new PageNavigator(m_root);
    m_navigator->setBackVeto(m_root, [this] {
        if (!m_tree || !m_tree->state().selectionMode()) return true;
        Haptics::tap();
        m_tree->clearSelection();
        return false;
    });
    connect(m_navigator, &PageNavigator::topChanged, this, &VaultScreen::placeOverlays);
    // Back on this page from the editor or another page: the keyboard goes to the tree,
    // where the user left off, rather than to the page as a whole.
    connect(m_navigator, &PageNavigator::topChanged, this, [this](QWidget* top) {
        QWidget* focused = QApplication::focusWidget();
        if (top == m_root && m_list && m_page == Page::Tree &&
            (!focused || focused == m_root || !m_root->isAncestorOf(focused)))
            m_list->view()->setFocus(Qt::OtherFocusReason);
    });
    // The pages, and under them the lock countdown's strip: the countdown is never drawn
    // over a page's content (its last rows, a setting at the foot of a long page).
    auto* frame = new QWidget;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    frameLayout->addWidget(m_navigator, 1);
    m_countdown = new LockCountdown(m_inputs.deadline, m_inputs.clock);
    frameLayout->addWidget(m_countdown, 0, Qt::AlignLeft);
    m_backdrop = new OstrelBackdrop(frame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_backdrop);

    auto* add = new QShortcut(QKeySequence::New, this);
    add->setContext(Qt::WidgetWithChildrenShortcut);
    connect(add, &QShortcut::activated, this, &VaultScreen::addItem);
    auto* lock = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    lock->setContext(Qt::WidgetWithChildrenShortcut);
    connect(lock, &QShortcut::activated, m_lockButton, &QToolButton::click);
    // In selection mode Ctrl+A ticks every row shown, as "Select all" does.
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, this);
    selectAll->setContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAll, &QShortcut::activated, this, [this] {
        if (m_tree && m_tree->state().selectionMode() && m_selectionBar) {
            if (QToolButton* all = m_selectionBar->action(SelectionBar::kSelectAll); all && all->isEnabled()) all->click();
        }
    });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &VaultScreen::openSearch);


    if (m_inputs.tree) {
        m_inputs.tree->setParent(this);
        connect(m_inputs.tree, &HolderWatchBase::changed, this, &VaultScreen::bindTree);
    }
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
    bindTree();
    placeOverlays();
}

VaultScreen::~VaultScreen() = default;

void VaultScreen::bindTree() {
    std::shared_ptr<VaultTree> tree = m_inputs.tree ? m_inputs.tree->holder() : nullptr;
    if (tree != m_tree) {
        if (m_tree) disconnect(m_tree.get(), nullptr, this, nullptr);
        delete m_list;
        m_list = nullptr;
        delete m_selectionBar;
        m_selectionBar = nullptr;
        m_tree = std::move(tree);
        if (m_tree) {
            m_list = new VaultTreeList(m_tree, std::nullopt);
            m_treeSlot->layout()->addWidget(m_list);
            m_list->setRowValues(
                m_inputs.profileChips ? m_inputs.profileChips->holder().get() : nullptr,
                m_inputs.linkedPaths ? m_inputs.linkedPaths->holder().get() : nullptr);
            connect(m_list, &VaultTreeList::addRequested, this,
                    [this](const std::string& folderId) {
                        if (m_inputs.items) m_inputs.items->showAddSheet(m_root, m_tree, folderId);
                    });
            connect(m_list, &VaultTreeList::renameRequested, this, &VaultScreen::renameFolder);
            connect(m_list, &VaultTreeList::deleteFolderRequested, this,
                    &VaultScreen::deleteFolder);
            connect(m_list, &VaultTreeList::deleteRowRequested, this, [this](const TreeRow& row) {
                auto* dialog = new ConfirmDialog(deleteItemsTitle(1), SelectionBar::kDelete, this);
                dialog->body()->addWidget(centredText(QString::fromStdString(row.ref.name),
                                                      OstrelTheme::current().text.bodyLarge));
                QPointer<VaultScreen> self(this);
                dialog->ask([self, row](bool yes) {
                    if (yes && self && self->m_tree) detach(self, self->m_tree->deleteRow(row));
                });
            });
            connect(m_list, &VaultTreeList::destinationRequested, this,
                    &VaultScreen::chooseDestination);
            m_list->setDetailsFactory([this](const TreeRow& row) { return secretDetails(row); });
            relayDrags(m_list);
            makeSelectionBar();
            connect(m_tree.get(), &VaultTree::changed, this, &VaultScreen::refresh);
        }
    }
    refresh();
}

void VaultScreen::makeSelectionBar() {
    delete m_selectionBar;
    m_selectionBar = nullptr;
    if (!m_tree) return;
    m_selectionBar = new SelectionBar(m_tree, isMaster(), static_cast<bool>(m_profileChoices));
    // The bar is the first thing of the bottom area, above the tab strip.
    static_cast<QVBoxLayout*>(m_bottom->layout())->insertWidget(0, m_selectionBar);
    connect(m_selectionBar, &SelectionBar::deleteRequested, this, &VaultScreen::deleteSelected);
    connect(m_selectionBar, &SelectionBar::shareRequested, this, &VaultScreen::share);
    connect(m_selectionBar, &SelectionBar::addToRequested, this, &VaultScreen::addSelectionToProfile);
}

void VaultScreen::relayDrags(VaultTreeList* list) {
    connect(list, &VaultTreeList::rowDragStarted, this, &VaultScreen::rowDragStarted);
    connect(list, &VaultTreeList::rowDragEnded, this, &VaultScreen::rowDragEnded);
    connect(list, &VaultTreeList::tabDropRequested, this, &VaultScreen::tabDropRequested);
    connect(list, &VaultTreeList::folderShareRequested, this, &VaultScreen::folderShareRequested);
}

void VaultScreen::refresh() {
    const VaultTreeState state = m_tree ? m_tree->state() : VaultTreeState::loadingState();
    m_page = treePageFor(state);
    if (state.error()) m_errorText->setText(QString::fromStdString(*state.error()));
    const bool changed = m_pages->currentIndex() != static_cast<int>(m_page);
    m_pages->setCurrentIndex(static_cast<int>(m_page));
    if (changed) settleFocus(*this, m_page == Page::Tree);

    m_title->setText(m_choice.title);
    m_tabPages->setCurrentIndex(m_choice.page);
    m_selectToggle->setVisible(!m_choice.profileTab && !state.isEmpty());
    const bool selecting = state.selectionMode();
    m_selectToggle->setToolTip(selecting ? kDoneSelecting : kSelect);
    m_selectToggle->setAccessibleName(m_selectToggle->toolTip());
    m_selectToggle->setIcon(MaterialIcons::icon(kChecklist, selecting ? Tone::Accent : Tone::Text));
    m_addButton->setVisible(!m_choice.profileTab && !selecting && !state.roots().empty());
    if (m_selectionBar) m_selectionBar->setVisible(selecting);
    if (m_tabStrip) m_tabStrip->setVisible(!selecting);
    m_bottom->setVisible(selecting || !m_tabStrip.isNull());
    placeOverlays();
}

std::optional<std::string> VaultScreen::addParent() const {
    if (!m_tree) return std::nullopt;
    const auto& state = m_tree->state();
    if (state.homeRootId()) return state.homeRootId();
    if (!state.roots().empty()) return state.roots().front()->id;
    return std::nullopt;
}

bool VaultScreen::isMaster() const {
    return m_inputs.session && m_inputs.session->state() &&
           m_inputs.session->state()->payload().isMaster;
}

void VaultScreen::addItem() {
    if (!m_tree || !m_inputs.items || m_tree->state().selectionMode()) return;
    const auto parent = addParent();
    if (!parent) return;
    // Over the root page: the editor is pushed on the screen's own navigator.
    m_inputs.items->showAddSheet(m_root, m_tree, *parent);
}

void VaultScreen::toggleSelection() {
    if (!m_tree) return;
    Haptics::tap();
    if (m_tree->state().selectionMode())
        m_tree->clearSelection();
    else
        detach(this, m_tree->enterSelection());
}

void VaultScreen::openSortDialog() {
    if (!m_tree) return;
    openSheet<bool>(this, new SortDialog(m_tree), {});
}

void VaultScreen::renameFolder(const std::string& folderId) {
    if (!m_tree) return;
    const auto& rows = m_tree->state().rows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const TreeRow& r) { return r.ref.id == folderId; });
    if (row == rows.end()) return;
    const TreeRow folder = *row;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree,
                  TreeRow folder) -> QCoro::Task<> {
        QCoro::Task<std::optional<FolderSheet::Result>> asking =
            showFolderSheet(self, kSave, kEditFolder, QString::fromStdString(folder.ref.name),
                            QString::fromStdString(folder.ref.icon));
        const std::optional<FolderSheet::Result> result = co_await std::move(asking);
        if (!result || !self) co_return;
        QCoro::Task<void> editing = tree->editFolder(
            result->icon.toStdString(), result->name.toStdString(), folder.ref.id, folder.parentId);
        co_await std::move(editing);
    };
    detach(this, run(this, m_tree, folder));
}

void VaultScreen::deleteFolder(const std::string& folderId) {
    if (!m_tree) return;
    const auto& rows = m_tree->state().rows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const TreeRow& r) { return r.ref.id == folderId; });
    if (row == rows.end()) return;
    const TreeRow folder = *row;
    const QString name = QString::fromStdString(folder.ref.name);
    if (isMaster()) {
        // The master decides per secret inside: archiving only the folder's own record would
        // leave everything it held showing at the top level.
        detach(this, showDeleteSheet(this, m_tree.get(), {folder.ref.id}, name));
        return;
    }
    auto* dialog = new ConfirmDialog(QStringLiteral("Delete \"") + name + QStringLiteral("\"?"),
                                     SelectionBar::kDelete, this);
    dialog->body()->addWidget(centredText(kDeleteFolderText, OstrelTheme::current().text.bodyMedium));
    QPointer<VaultScreen> self(this);
    dialog->ask([self, folder](bool yes) {
        if (yes && self && self->m_tree)
            detach(self, self->m_tree->deleteFolder(folder.ref.id, folder.parentId));
    });
}

QWidget* VaultScreen::secretDetails(const TreeRow& row) {
    if (!m_inputs.items || !m_tree) return nullptr;
    VaultItemRoutes::DetailsHooks hooks;
    hooks.isMaster = isMaster();
    QPointer<RowValues> linked =
        m_inputs.linkedPaths ? m_inputs.linkedPaths->holder().get() : nullptr;
    hooks.linkedPaths = [linked](const std::string& nodeId) {
        if (!linked) return std::vector<std::string>{};
        const auto it = linked->value().find(nodeId);
        return it == linked->value().end() ? std::vector<std::string>{} : it->second;
    };
    hooks.manageAccess = m_manageAccess;
    hooks.moveOrCopy = [this, row] { chooseDestination(row, row.parentId); };
    return m_inputs.items->secretDetails(m_tree, row, std::move(hooks));
}

void VaultScreen::setManageAccess(ManageAccess manageAccess) {
    m_manageAccess = std::move(manageAccess);
}

void VaultScreen::setTabStrip(QWidget* strip) {
    delete m_tabStrip;
    m_tabStrip = strip;
    if (strip) m_bottom->layout()->addWidget(strip);
    refresh();
}

void VaultScreen::setProfileTrees(ProfileTrees trees) {
    m_profileTrees = std::move(trees);
    rebuildProfilePages();
    refresh();
}

void VaultScreen::showProfiles(std::vector<Profile> profiles,
                               std::optional<std::string> activeTabId) {
    m_profiles = std::move(profiles);
    m_activeTabId = std::move(activeTabId);
    rebuildProfilePages();
    refresh();
}

ProfileTabPage* VaultScreen::profilePage(const std::string& profileId) const {
    for (ProfileTabPage* page : m_profilePages)
        if (page->profileId() == profileId) return page;
    return nullptr;
}

void VaultScreen::rebuildProfilePages() {
    // Pages of profiles still listed keep their widgets (and with them scroll and open
    // folders); the rest go, and new profiles get a page that starts loading at once.
    std::vector<ProfileTabPage*> pages;
    for (const Profile& profile : m_profiles) {
        ProfileTabPage* page = profilePage(profile.id);
        if (!page && m_profileTrees) {
            ProfileTree made = m_profileTrees(profile.id);
            page = new ProfileTabPage(profile.id, std::move(made.tree), made.keepAlive,
                                      m_inputs.items);
            relayDrags(page->treeList());
            connect(page->treeList(), &VaultTreeList::destinationRequested, this, &VaultScreen::chooseDestination);
            connect(page, &ProfileTabPage::folderShareRequested, this,
                    &VaultScreen::folderShareRequested);
        }
        if (page) pages.push_back(page);
    }
    for (ProfileTabPage* page : m_profilePages) {
        m_tabPages->removeWidget(page);
        if (std::find(pages.begin(), pages.end(), page) == pages.end()) page->deleteLater();
    }
    m_profilePages = std::move(pages);
    for (ProfileTabPage* page : m_profilePages) m_tabPages->addWidget(page);
    // Without a page per listed profile the own tree shows.
    m_choice = m_profilePages.size() == m_profiles.size()
                   ? VaultPageChoice::of(m_activeTabId, m_profiles)
                   : VaultPageChoice::of(std::nullopt, {});
}

void VaultScreen::setProfileChoices(ProfileChoices choices) {
    m_profileChoices = std::move(choices);
    makeSelectionBar();
    refresh();
}

void VaultScreen::addSelectionToProfile() {
    if (!m_tree || !m_profileChoices || !isMaster()) return;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree,
                  ProfileChoices choices) -> QCoro::Task<> {
        QCoro::Task<std::vector<Profile>> listing = choices();
        const std::vector<Profile> listed = co_await std::move(listing);
        if (!self) co_return;
        std::vector<Profile> profiles;
        for (const Profile& profile : listed)
            if (!profile.isMaster) profiles.push_back(profile);
        if (profiles.empty()) {
            self->showSnack(kCreateProfileFirst);
            co_return;
        }
        QCoro::Task<std::optional<Profile>> choosing = chooseProfile(self, std::move(profiles));
        const std::optional<Profile> profile = co_await std::move(choosing);
        if (!profile || !self) co_return;
        const QString name = QString::fromStdString(profile->name);
        QCoro::Task<std::vector<VaultRepository::AncestorFolder>> tracing = tree->selectionSharePath();
        const std::vector<VaultRepository::AncestorFolder> ancestors = co_await std::move(tracing);
        if (!self) co_return;
        // One secret inside folders: the person says how many of them the profile sees.
        std::optional<std::set<std::string>> folders;
        if (!ancestors.empty()) {
            std::vector<PathFolder> path;
            for (const auto& folder : ancestors)
                path.push_back(PathFolder{folder.id, QString::fromStdString(folder.name)});
            QCoro::Task<std::optional<std::set<std::string>>> asking =
                askShareDepth(self, std::move(path), name);
            folders = co_await std::move(asking);
            if (!folders || !self) co_return;
        }
        QCoro::Task<std::optional<std::string>> adding =
            tree->addSelectedToProfile(profile->id, folders);
        const std::optional<std::string> failure = co_await std::move(adding);
        if (!self) co_return;
        if (!failure) emit self->addedToProfile(profile->id);
        self->showSnack(failure ? QString::fromStdString(*failure)
                                : kAddedTo + name + QStringLiteral("."));
    };
    detach(this, run(this, m_tree, m_profileChoices));
}

void VaultScreen::openSearch() {
    if (!m_tree || m_searchOpen) return;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree) -> QCoro::Task<> {
        self->m_searchOpen = true;
        self->refreshSearchButton();
        QCoro::Task<void> searching = showSearchSheet(self, tree.get());
        co_await std::move(searching);
        if (!self) co_return;
        self->m_searchOpen = false;
        self->refreshSearchButton();
    };
    Haptics::tap();
    detach(this, run(this, m_tree));
}

void VaultScreen::refreshSearchButton() {
    m_searchButton->setIcon(
        MaterialIcons::icon(kSearchGlyph, m_searchOpen ? Tone::Accent : Tone::Text));
}

void VaultScreen::deleteSelected(std::size_t count) {
    if (!m_tree || count == 0) return;
    if (isMaster()) {
        // The master chooses, per secret, whether it goes everywhere or only out of profiles.
        std::vector<std::string> ids = m_tree->state().selection().toVector();
        if (ids.empty()) return;
        detach(this, showDeleteSheet(this, m_tree.get(), std::move(ids), itemCountText(count)));
        return;
    }
    auto* dialog = new ConfirmDialog(deleteItemsTitle(count), SelectionBar::kDelete, this);
    dialog->body()->addWidget(centredText(
        kDeleteItemsText, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted)));
    QPointer<VaultScreen> self(this);
    dialog->ask([self](bool yes) {
        if (yes && self && self->m_tree) detach(self, self->m_tree->deleteSelected());
    });
}

void VaultScreen::share() {
    if (!m_tree) return;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree) -> QCoro::Task<> {
        QCoro::Task<std::vector<std::string>> preparing =
            tree->prepareShare(tree->state().selection().toVector());
        std::vector<std::string> ids = co_await std::move(preparing);
        if (!self) co_return;
        if (ids.empty()) {
            self->showSnack(kNothingToShare);
            co_return;
        }
        tree->clearSelection();
        if (self->m_inputs.routes) self->m_inputs.routes->shareItems(self, std::move(ids));
    };
    detach(this, run(this, m_tree));
}

void VaultScreen::titleHeld() {
    if (!m_inputs.routes) return;
    QPointer<VaultScreen> self(this);
    m_inputs.routes->disableBiometrics(this, [self](bool off) {
        if (off && self) self->showSnack(kBiometricsOff);
    });
}

void VaultScreen::chooseDestination(const TreeRow& row, const std::string& destinationId) {
    // Sheets open over the whole window and work on the program-wide tree.
    if (m_tree) detach(this, showDropDestinationSheet(this, m_tree, row, destinationId));
}

QString VaultScreen::snackText() const {
    return m_snack->isVisible() ? m_snack->text() : QString();
}

void VaultScreen::showSnack(const QString& text, int forMs) {
    m_snack->setText(text);
    m_snack->setMaximumWidth(std::max(200, width() - 48));
    m_snack->adjustSize();
    m_snack->show();
    placeOverlays();
    m_snackTimer.start(forMs);
}

bool VaultScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_title) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_titleHold.start();
        else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave)
            m_titleHold.stop();
    }
    if (watched == m_root && event->type() == QEvent::Resize) placeOverlays();
    if (watched == this && event->type() == QEvent::Show) settleFocus(*this, false);
    return QWidget::eventFilter(watched, event);
}

void VaultScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void VaultScreen::placeOverlays() {
    const int bottom = m_root->height() - (m_bottom->isVisible() ? m_bottom->height() : 0);
    m_addButton->adjustSize();
    m_addButton->move(m_root->width() - m_addButton->width() - 16,
                      bottom - m_addButton->height() - 16);
    m_addButton->raise();
    m_snack->move((m_root->width() - m_snack->width()) / 2, bottom - m_snack->height() - 88);
    m_snack->raise();
}

}  // namespace ostrel
