/*
 * Lays out a row of fixed height: a title, a stretch that pushes the buttons to the right, and a
 * menu button. The buttons and menu entries made here only emit signals, while the sync and lock
 * buttons get their services handed on from `inputs`. A click doesn't change the look of the
 * selection toggle or the search button; that is left to showSelecting and setSearchOpen, which
 * are for the owner to call. The long press on the title comes from an event filter that starts
 * and stops a single-shot timer.
 */
#include "application/features/vault/view/vault_app_bar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QToolButton>

#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/sync_button.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/shared/menu_button.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

using Texts = VaultScreenTexts;

constexpr int kAppBarHeight = 56;
constexpr char32_t kChecklist = 0xE6B1;
constexpr char32_t kMoreVert = 0xE5D4;
constexpr char32_t kSortGlyph = 0xE164;
constexpr char32_t kSearchGlyph = 0xE8B6;
constexpr char32_t kSettingsGlyph = 0xE8B8;
constexpr char32_t kDevicesGlyph = 0xE1B1;
constexpr char32_t kQrGlyph = 0xEF6B;
constexpr char32_t kFolderOpenGlyph = 0xE2C8;

// The default argument is evaluated on each call, so a call without `button` makes a new one; the
// More button passes a MenuButton instead. A plain new button has no parent until it is added to
// the bar's layout. The tip is also the accessible name, as the button shows an icon and no text.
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

}  // namespace

VaultAppBar::VaultAppBar(Inputs inputs, QWidget* parent) : QWidget(parent) {
    setFixedHeight(kAppBarHeight);
    auto* barLayout = new QHBoxLayout(this);
    barLayout->setContentsMargins(16, 0, 4, 0);
    m_title = new QLabel(Texts::kTitle);
    m_title->setObjectName(QStringLiteral("vaultTitle"));
    OstrelTypography::apply(m_title, OstrelTheme::current().text.titleLarge);
    // A long press on the title turns biometric unlock off; nothing hints at it.
    m_title->installEventFilter(this);
    // Fires once per press, after the platform's own hold time, unless the event filter stops it
    // first.
    m_titleHold.setSingleShot(true);
    m_titleHold.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&m_titleHold, &QTimer::timeout, this, &VaultAppBar::titleHeld);
    barLayout->addWidget(m_title);
    barLayout->addStretch();
    m_syncButton = new SyncButton(inputs.sync, inputs.clock, std::move(inputs.snack));
    barLayout->addWidget(m_syncButton);
    m_searchButton = barButton(Texts::kSearch, kSearchGlyph, Tone::Text);
    connect(m_searchButton, &QToolButton::clicked, this, &VaultAppBar::searchRequested);
    barLayout->addWidget(m_searchButton);
    m_selectToggle = barButton(Texts::kSelect, kChecklist, Tone::Text);
    connect(m_selectToggle, &QToolButton::clicked, this, &VaultAppBar::selectionToggled);
    barLayout->addWidget(m_selectToggle);
    m_lockButton = new LockButton(inputs.session, inputs.lock);
    barLayout->addWidget(m_lockButton);
    m_more = barButton(Texts::kMore, kMoreVert, Tone::Text, new MenuButton);
    // The parent given here is what frees the menu, since setMenu doesn't take ownership.
    auto* menu = new QMenu(m_more);
    QAction* sort = menu->addAction(MaterialIcons::icon(kSortGlyph, Tone::Text), Texts::kSortEntry);
    connect(sort, &QAction::triggered, this, &VaultAppBar::sortRequested);
    // The later screens are pushed over this one, which stays below them.
    const std::pair<QString, char32_t> entries[] = {{Texts::kPreferencesEntry, kSettingsGlyph},
                                                    {Texts::kDevicesEntry, kDevicesGlyph},
                                                    {Texts::kReceiveQrEntry, kQrGlyph},
                                                    {Texts::kImportEntry, kFolderOpenGlyph}};
    // The label is the entry's key as well as its text, so whoever handles menuEntryChosen has to
    // compare against the same constants. It is captured by value because `entries` is gone once
    // the constructor returns.
    for (const auto& [label, glyph] : entries) {
        QAction* entry = menu->addAction(MaterialIcons::icon(glyph, Tone::Text), label);
        connect(entry, &QAction::triggered, this, [this, label] { emit menuEntryChosen(label); });
    }
    m_more->setMenu(menu);
    barLayout->addWidget(m_more);
    barLayout->addSpacing(4);
}

// The glyph stays the same in both states; the tone and the tip tell them apart. The tip is set
// first because the accessible name is read back from it.
void VaultAppBar::showSelecting(bool shown, bool selecting) {
    m_selectToggle->setVisible(shown);
    m_selectToggle->setToolTip(selecting ? Texts::kDoneSelecting : Texts::kSelect);
    m_selectToggle->setAccessibleName(m_selectToggle->toolTip());
    m_selectToggle->setIcon(MaterialIcons::icon(kChecklist, selecting ? Tone::Accent : Tone::Text));
}

void VaultAppBar::setSearchOpen(bool open) {
    m_searchOpen = open;
    m_searchButton->setIcon(
        MaterialIcons::icon(kSearchGlyph, m_searchOpen ? Tone::Accent : Tone::Text));
}

// The palette's base colour at 62 % with a hairline along the bottom edge.
void VaultAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(colors().background, 0.62));
    // The hairline lies inside the bar: at a height of 56 it fills pixel row 55, over the base
    // colour already painted.
    painter.fillRect(QRect(0, height() - 1, width(), 1), withOpacity(colors().border, 0.5));
}

// Only a left press starts the hold; letting go or leaving the title in time cancels it. The base
// call returns false, so the label still gets its events.
bool VaultAppBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_title) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_titleHold.start();
        else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave)
            m_titleHold.stop();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
