/*
 * Shows a strip of tabs, the user's own vault first and then one per profile, and turns clicks,
 * drags and menu choices into actions. The active profile id and the current drag live in two
 * watched holders and not in the tabs; an absent id stands for the own vault. Tabs change the
 * active id through the bar, and the holder's changed signal then repaints them and rebuilds the
 * menu. Dragging a row over a tab starts a timer that switches to it, while dropping the row hands
 * it to ProfileDrops, which is given a DropQuestions to ask the user with. setProfiles() deletes
 * and rebuilds the tabs, so no pointer to a tab may be kept across it.
 */
#include "application/features/profiles/view/profile_tabs_bar.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/profile_sheets.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/menu_button.h"
#include "application/shared/profile_icons.h"
#include "application/core/timers.h"
#include "application/theme/color_value.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr char32_t kShieldOutline = 0xE9E0;  // shield
constexpr char32_t kMoreHoriz = 0xE5D3;      // more_horiz
constexpr char32_t kMoveToFolder = 0xE2C7;   // folder
constexpr char32_t kLinkGlyph = MaterialIcons::kLink;

QString quoted(const std::string& name) { return QStringLiteral("\"") + QString::fromStdString(name) + "\""; }

// The sheet that asks how a row from a profile comes into "My vault".
class IntoOwnVaultSheet : public Sheet {
public:
    static inline const QString kMove = QStringLiteral("Move to my vault");
    static inline const QString kMoveLine = QStringLiteral("The profile loses access to it.");
    static inline const QString kCopy = QStringLiteral("Copy to my vault (linked)");
    static inline const QString kCopyLine = QStringLiteral("The profile keeps it too; edits stay in sync.");

    IntoOwnVaultSheet() {
        setAccessibleName(kMove);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(choice(kMoveToFolder, kMove, kMoveLine, Transfer::move));
        layout->addWidget(choice(kLinkGlyph, kCopy, kCopyLine, Transfer::copy));
    }

private:
    // The label has two lines, but the accessible name is the title alone. The button closes the
    // sheet with `answerWith` as its result.
    QPushButton* choice(char32_t icon, const QString& title, const QString& line, Transfer answerWith) {
        auto* button = new QPushButton(title + QStringLiteral("\n") + line);
        button->setAccessibleName(title);
        button->setIcon(MaterialIcons::icon(icon, Tone::Accent));
        setRole(button, WidgetRole::TextButton);
        connect(button, &QPushButton::clicked, this, [this, answerWith] { answer(answerWith); });
        return button;
    }
};

// Puts the questions of a drop on a given screen. The screen is held by a QPointer, so it may be
// destroyed while this object lives on.
class ScreenQuestions final : public DropQuestions {
public:
    ScreenQuestions(QWidget* screen, std::function<void(const QString&)> tell)
        : m_screen(screen), m_tell(std::move(tell)) {}

    // False once the screen has been destroyed or hidden, so a caller can check before it asks.
    bool stillShown() override { return m_screen && m_screen->isVisible(); }

    QCoro::Task<std::optional<Transfer>> askIntoOwnVault() override {
        QCoro::Task<std::optional<Transfer>> asking = showSheet<Transfer>(m_screen, new IntoOwnVaultSheet);
        std::optional<Transfer> answer = co_await std::move(asking);
        co_return answer;
    }

    // Cancel dismisses the dialog without a Transfer, while Copy and Move answer with theirs. The
    // dialog is the context of the connections, so they end with it.
    QCoro::Task<std::optional<Transfer>> askIntoProfile(QString targetName) override {
        auto* dialog = new DialogSheet(QStringLiteral("Add to ") + targetName);
        auto* text = new QLabel(QStringLiteral("Copy keeps it in this profile too; Move removes it from here. It "
                                               "stays in your vault either way."));
        text->setWordWrap(true);
        dialog->body()->addWidget(text);
        QPushButton* cancel = dialog->addAction(ConfirmDialog::kCancel, WidgetRole::TextButton);
        QPushButton* copy = dialog->addAction(QStringLiteral("Copy"), WidgetRole::TextButton);
        QPushButton* move = dialog->addAction(QStringLiteral("Move"), WidgetRole::FilledButton, true);
        QObject::connect(cancel, &QPushButton::clicked, dialog, &Sheet::dismiss);
        QObject::connect(copy, &QPushButton::clicked, dialog, [dialog] { dialog->answer(Transfer::copy); });
        QObject::connect(move, &QPushButton::clicked, dialog, [dialog] { dialog->answer(Transfer::move); });
        QCoro::Task<std::optional<Transfer>> waiting = showSheet<Transfer>(m_screen, dialog);
        std::optional<Transfer> chosen = co_await std::move(waiting);
        co_return chosen;
    }

    void tell(const QString& message) override {
        // An empty callback is allowed, and the message is then dropped.
        if (m_tell) m_tell(message);
    }

private:
    QPointer<QWidget> m_screen;
    std::function<void(const QString&)> m_tell;
};

}  // namespace

std::shared_ptr<DropQuestions> screenDropQuestions(QWidget* screen, std::function<void(const QString&)> tell) {
    return std::make_shared<ScreenQuestions>(screen, std::move(tell));
}

// ---- One tab ----

ProfileTab::ProfileTab(ProfileTabsBar& bar, std::optional<std::string> profileId, QString label, char32_t icon,
                       std::optional<QColor> color)
    : QWidget(&bar), m_bar(bar), m_profileId(std::move(profileId)), m_label(std::move(label)), m_icon(icon),
      m_color(color) {
    setAccessibleName(m_label);
    // paintEvent() may cut the label short, so the tooltip gives it in full.
    setToolTip(m_label);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(76);
    setMaximumWidth(140);
    // Fits the bar exactly: 60 high less its margins of 4 above and 4 below.
    setFixedHeight(52);
}

ProfileTab::~ProfileTab() = default;

// Worked out from the bar at each call, not stored, so a change of the active id needs just a
// repaint. Two absent ids are equal, which selects the own vault's tab.
bool ProfileTab::isSelected() const { return m_bar.activeId() == m_profileId; }

// True while a row is being dragged from somewhere other than this tab. A row from profile A is
// refused by A's tab and accepted by the others, the own vault included.
bool ProfileTab::accepts() const {
    const auto& drag = m_bar.drag().state();
    return drag && drag->source != m_profileId;
}

bool ProfileTab::flipPending() const { return m_flip && m_flip->isActive(); }

// Measured in the bold weight of a selected tab, so that selecting one does not change its width.
// With 16 added and limits of 76 and 140, a text of 50 gives 76, one of 100 gives 116 and one of
// 150 gives 140.
QSize ProfileTab::sizeHint() const {
    QFont font = OstrelTheme::current().text.labelSmall.font();
    font.setWeight(QFont::DemiBold);
    const int label = QFontMetrics(font).horizontalAdvance(m_label) + 16;
    return QSize(std::clamp(label, minimumWidth(), maximumWidth()), height());
}

void ProfileTab::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    const bool selected = isSelected();
    // m_hovering is set by a drag that may land here, not by the mouse passing over.
    const bool highlighted = selected || m_hovering;
    const QColor tint = m_color.value_or(c.accent);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovering || selected) {
        p.setPen(Qt::NoPen);
        // A tab that can take the drop is tinted more strongly than one that is merely selected,
        // and hovering wins when both hold.
        p.setBrush(withOpacity(tint, m_hovering ? 0.16 : 0.10));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
    // A profile with its own colour shows it on the icon at all times; the others turn from muted
    // to accent when highlighted.
    const QColor iconColor = m_color ? *m_color : highlighted ? c.accent : c.textMuted;
    MaterialIcons::paint(p, QRectF((width() - 22) / 2.0, 6, 22, 22), m_icon, iconColor);
    QFont font = OstrelTheme::current().text.labelSmall.font();
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(highlighted ? tint : c.textMuted);
    // Starts just below the icon, which ends at 28. A tab 100 wide and 52 high leaves 92 by 20 for
    // the label.
    const QRect textRect(4, 30, width() - 8, height() - 32);
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetrics(font).elidedText(m_label, Qt::ElideRight, textRect.width()));
}

void ProfileTab::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release inside the tab, so a press can be taken back by moving off before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_bar.setActive(m_profileId);
    QWidget::mouseReleaseEvent(event);
}

void ProfileTab::dragEnterEvent(QDragEnterEvent* event) {
    // Drags that carry no vault row are refused at once, so they start no timer.
    if (!VaultTreeModel::dragged(event->mimeData())) return event->ignore();
    // Taken even when the row may not land here: hovering still switches tabs.
    event->acceptProposedAction();
    hoverOver();
}

void ProfileTab::dragMoveEvent(QDragMoveEvent* event) {
    // Repeated on every move because accepts() depends on the drag state, which can change while
    // the pointer stays on the tab.
    hoverOver();
    if (accepts()) {
        event->acceptProposedAction();
    } else {
        // Refuses the row for the whole tab. The timer started by hoverOver() runs on, so the tab
        // can still be switched to.
        event->ignore(rect());
    }
}

void ProfileTab::dragLeaveEvent(QDragLeaveEvent* event) {
    cancelFlip();
    m_hovering = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void ProfileTab::dropEvent(QDropEvent* event) {
    // Stops the pending switch, so that the drop does not change the active tab a moment later.
    cancelFlip();
    m_hovering = false;
    update();
    const TreeRowMime* row = VaultTreeModel::dragged(event->mimeData());
    if (!row) return event->ignore();
    event->acceptProposedAction();
    m_bar.dropOn(*this, row->row().ref.id);
}

// Called on entering and on every move, so it repaints only when the highlight changes.
void ProfileTab::hoverOver() {
    const bool hovering = accepts();
    if (hovering != m_hovering) {
        m_hovering = hovering;
        update();
    }
    // A running timer is left alone: moving within the tab does not restart it, and the delay
    // counts from the first hover. The selected tab has nothing to switch to.
    if (isSelected() || flipPending()) return;
    // The bar may delete this tab in setProfiles() before the timer fires.
    QPointer<ProfileTab> self(this);
    m_flip = m_bar.timers().once(std::chrono::milliseconds(kFlipMs), [self] {
        // A tab that left the screen meanwhile switches nothing.
        if (self && self->isVisible()) self->m_bar.setActive(self->m_profileId);
    });
}

// Clears flipPending() too, so the next hover starts a full delay again.
void ProfileTab::cancelFlip() { m_flip.reset(); }

// ---- The strip ----

ProfileTabsBar::ProfileTabsBar(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setAccessibleName(kProfiles);
    // As children of the bar, both watches are deleted with it.
    m_inputs.active->setParent(this);
    m_inputs.drag->setParent(this);
    setFixedHeight(60);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(4);
    // The tabs scroll sideways when there are more than fit.
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    auto* tabs = new QWidget;
    m_row = new QHBoxLayout(tabs);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(4);
    scroller->setWidget(tabs);
    // Must follow setWidget(), which turns background filling on for the widget it is given.
    tabs->setAutoFillBackground(false);  // the strip paints its own surface behind the tabs
    layout->addWidget(scroller, 1);
    m_menuButton = new MenuButton;
    m_menuButton->setToolTip(kProfiles);
    m_menuButton->setAccessibleName(kProfiles);
    m_menuButton->setIcon(MaterialIcons::icon(kMoreHoriz, Tone::Muted));
    m_menuButton->setAutoRaise(true);
    // The button owns the menu as its parent, so the menu goes when the button does.
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    layout->addWidget(m_menuButton);
    // Every tab is repainted because both the old and the new selection change their look. The
    // menu names the active profile, so it is rebuilt as well.
    connect(m_inputs.active, &HolderWatchBase::changed, this, [this] {
        for (ProfileTab* tab : m_tabs) tab->update();
        refreshMenu();
    });
    connect(m_inputs.drag, &HolderWatchBase::changed, this, [this] {
        for (ProfileTab* tab : m_tabs) tab->update();
    });
    // Gives the bar its "My vault" tab and a filled menu before any profiles are known. It needs
    // m_row and m_menu, so it comes last.
    setProfiles({});
}

// Left to QWidget, the tabs would be deleted after the bar's own members had already been
// destroyed.
ProfileTabsBar::~ProfileTabsBar() {
    // The tabs' flip timers come from the timers the bar holds: they go first.
    for (ProfileTab* tab : m_tabs) delete tab;
}

void ProfileTabsBar::paintEvent(QPaintEvent*) {
    // A raised strip in the page's own colour, nearly opaque, over whatever scrolls below.
    const OstrelColors& c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF strip = QRectF(rect()).adjusted(4, 2, -4, -2);
    // Draws a soft shadow from three rounded shapes, the widest first, each moved down by 2. For i
    // = 3 the shape grows by 3 to each side, its top edge rises by 1 and its bottom edge drops by
    // 5. Where the shapes overlap the shadow gets darker towards the strip.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(Qt::black, 0.04 * i));
        p.drawRoundedRect(strip.adjusted(-i, -i + 2, i, i + 2), 18 + i, 18 + i);
    }
    p.setPen(QPen(c.border, 1));
    p.setBrush(withOpacity(c.background, 0.96));
    p.drawRoundedRect(strip, 18, 18);
}

// Leaves the active id as it is. If that profile is not in the new list, no tab is selected and
// activeProfile() returns nothing.
void ProfileTabsBar::setProfiles(std::vector<Profile> profiles) {
    m_profiles = std::move(profiles);
    // Deleting a tab also takes it out of the layout, so what is left for the loop below is the
    // stretch.
    for (ProfileTab* tab : m_tabs) delete tab;
    m_tabs.clear();
    // The row is laid anew: tabs from the left, the space after them.
    while (QLayoutItem* item = m_row->takeAt(0)) delete item;
    m_tabs.push_back(new ProfileTab(*this, std::nullopt, kMyVault, kShieldOutline, std::nullopt));
    for (const Profile& profile : m_profiles) {
        m_tabs.push_back(new ProfileTab(*this, profile.id, QString::fromStdString(profile.name),
                                        ProfileIcons::byId(profile.iconId),
                                        colorFromValue(QString::fromStdString(profile.colorId))));
    }
    // The layout moves the tabs from the bar to the scrolled widget, so a tab reaches the bar
    // through m_bar and not through its parent.
    for (ProfileTab* tab : m_tabs) m_row->addWidget(tab);
    m_row->addStretch(1);
    refreshMenu();
}

// An absent id finds the "My vault" tab, and an unknown one gives null. The pointer holds until
// the next setProfiles().
ProfileTab* ProfileTabsBar::tabOf(const std::optional<std::string>& profileId) const {
    for (ProfileTab* tab : m_tabs)
        if (tab->profileId() == profileId) return tab;
    return nullptr;
}

// Nothing is returned both for the own vault and for an active id that is not in the list. The
// result is a copy, so it outlives a later setProfiles().
std::optional<Profile> ProfileTabsBar::activeProfile() const {
    const std::optional<std::string>& active = activeId();
    if (!active) return std::nullopt;
    for (const Profile& profile : m_profiles)
        if (profile.id == *active) return profile;
    return std::nullopt;
}

const std::optional<std::string>& ProfileTabsBar::activeId() const { return (*m_inputs.active)->state(); }

// No repaint is asked for here: the holder's changed signal takes care of it.
void ProfileTabsBar::setActive(std::optional<std::string> profileId) { (*m_inputs.active)->set(std::move(profileId)); }

const TabDragNotifier& ProfileTabsBar::drag() const { return **m_inputs.drag; }

void ProfileTabsBar::dropOn(ProfileTab& tab, const std::string& nodeId) {
    // Stays empty when the row comes from the own vault and also when no drag is recorded.
    std::optional<std::string> source;
    if (drag().state()) source = drag().state()->source;
    std::shared_ptr<ProfileDrops> drops = m_inputs.drops;
    detach(this, drops->handleTabDrop(m_inputs.questions(), nodeId, source, tab.profileId()));
}

// Must run whenever the active id or the list of profiles changes, since the labels carry the
// name. With "Work" active the entry reads Edit "Work"; with none it reads Edit profile and is
// disabled.
void ProfileTabsBar::refreshMenu() {
    const std::optional<Profile> active = activeProfile();
    m_menu->clear();
    QAction* add = m_menu->addAction(kAddProfile, this, &ProfileTabsBar::addProfile);
    // The data is a fixed key that tells the actions apart, as the labels of the others vary with
    // the profile.
    add->setData(QStringLiteral("add"));
    QAction* edit = m_menu->addAction(
        active ? QStringLiteral("Edit ") + quoted(active->name) : QStringLiteral("Edit profile"), this,
        &ProfileTabsBar::editProfile);
    edit->setData(QStringLiteral("edit"));
    edit->setEnabled(active.has_value());
    QAction* remove = m_menu->addAction(
        active ? QStringLiteral("Delete ") + quoted(active->name) : QStringLiteral("Delete profile"), this,
        &ProfileTabsBar::deleteProfile);
    remove->setData(QStringLiteral("delete"));
    remove->setEnabled(active.has_value());
}

void ProfileTabsBar::addProfile() { detach(this, showCreateProfileSheet(this, m_inputs.manager, m_inputs.settings)); }

void ProfileTabsBar::editProfile() {
    if (const std::optional<Profile> active = activeProfile()) {
        // The sheet gets its own copy of the profile, so it keeps editing this one even if another
        // tab becomes active meanwhile.
        detach(this, showEditProfileSheet(this, m_inputs.manager, *active, m_inputs.settings));
    }
}

void ProfileTabsBar::deleteProfile() {
    const std::optional<Profile> active = activeProfile();
    if (!active) return;
    auto* dialog = new ConfirmDialog(QStringLiteral("Delete ") + quoted(active->name) + QStringLiteral("?"), kDelete,
                                     this);
    auto* text = new QLabel(kDeleteText);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    // The id is copied now because the answer comes later, when another profile may be active.
    const std::string id = active->id;
    QPointer<ProfileTabsBar> self(this);
    dialog->ask([self, id](bool yes) {
        if (!yes || !self) return;
        std::shared_ptr<ProfilesManager> manager = self->m_inputs.manager;
        // The values are passed as parameters and not captured: parameters are kept in the
        // coroutine, whereas captures would be gone with the temporary lambda at its first wait.
        // The shared manager lets the removal finish even if the bar is destroyed.
        detach(self, [](QPointer<ProfileTabsBar> bar, std::shared_ptr<ProfilesManager> manager,
                        std::string id) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> removing = manager->remove(id);
                co_await std::move(removing);
            } catch (...) {
                // The tab stays, and the person hears why nothing changed.
                if (bar && bar->m_inputs.questions) bar->m_inputs.questions()->tell(kCouldNotDelete);
                co_return;
            }
            // Reached only when the removal succeeded, and it returns to the own vault.
            if (bar) bar->setActive(std::nullopt);
        }(self, manager, id));
    });
}

}  // namespace ostrel
