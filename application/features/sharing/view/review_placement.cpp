/*
 * Builds the controls that say where an import goes and keeps the choices made in them. The
 * constructor puts the widgets into the caller's column with the folder box still empty;
 * showFolders() fills it later and picks a destination. Changes of folder, switch and name call
 * m_changed, after which the owner is expected to ask complete() again. The chosen folder and icon
 * are kept as ids in members, while the new folder's name and whether one is wanted are read from
 * the widgets when asked.
 */
#include "application/features/sharing/view/review_placement.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/features/sharing/view/receive_review_texts.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/folder_icons.h"
#include "application/shared/toggle_switch.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using namespace share_parts;

namespace {

constexpr int kIconCell = 36;

}  // namespace

// The connections use owner as their context but capture this object, so they end with the owner
// and not with the placement. The placement must live as long as its widgets can still send
// signals.
ReviewPlacement::ReviewPlacement(QWidget* owner, QVBoxLayout* column, std::function<void()> changed)
    : m_changed(std::move(changed)), m_icon(QString::fromLatin1(FolderIcons::kDefaultId)) {
    using Texts = ReceiveReviewTexts;
    const OstrelTypography& type = OstrelTheme::current().text;
    m_loadingFolders = new QProgressBar;
    // A range from 0 to 0 makes Qt show a moving busy bar with no percentage; it runs until
    // showFolders() hides it.
    m_loadingFolders->setRange(0, 0);
    m_loadingFolders->setTextVisible(false);
    m_loadingFolders->setFixedHeight(3);
    column->addWidget(m_loadingFolders);
    m_destinationLabel = label(Texts::kAddTo, type.labelMedium);
    column->addWidget(m_destinationLabel);
    m_destination = new QComboBox;
    m_destination->setObjectName(QStringLiteral("destination"));
    m_destination->setAccessibleName(Texts::kAddTo);
    // Sizes the box for 16 characters rather than for its longest entry, so a long or deeply
    // nested folder title does not widen the sheet.
    m_destination->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_destination->setMinimumContentsLength(16);
    m_destinationLabel->setBuddy(m_destination);
    column->addWidget(m_destination);
    QObject::connect(m_destination, &QComboBox::currentIndexChanged, owner, [this](int index) {
        // Skips changes caused by filling the box, and the index -1 that Qt sends when nothing is
        // current. Row i of the box stands for entry i of m_folders, so both must keep the same
        // order and length.
        if (m_filling || !m_folders || index < 0 || index >= static_cast<int>(m_folders->size())) return;
        m_destinationId = (*m_folders)[static_cast<std::size_t>(index)].id;
        m_changed();
    });

    auto* switchRow = new QHBoxLayout;
    QLabel* switchLabel = label(Texts::kNewFolderSwitch, type.bodyMedium);
    switchRow->addWidget(switchLabel, 1);
    m_switch = new ToggleSwitch;
    m_switch->setAccessibleName(Texts::kNewFolderSwitch);
    switchLabel->setBuddy(m_switch);
    switchRow->addWidget(m_switch);
    column->addLayout(switchRow);
    m_newFolder = new QWidget;
    auto* newFolder = new QVBoxLayout(m_newFolder);
    newFolder->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("newFolderName"));
    m_name->setAccessibleName(Texts::kNewFolderName);
    m_name->setPlaceholderText(Texts::kNewFolderName);
    newFolder->addWidget(m_name);
    auto* strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("folderIcons"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 36 + 16 = 52 pixels: one cell and some room to spare, since the strip scrolls sideways only.
    strip->setFixedHeight(kIconCell + 16);
    strip->viewport()->setAutoFillBackground(false);
    auto* icons = new QWidget;
    icons->setAutoFillBackground(false);
    auto* iconRow = new QHBoxLayout(icons);
    iconRow->setContentsMargins(0, 0, 0, 0);
    iconRow->setSpacing(4);
    m_icons = new QButtonGroup(owner);
    // Qt keeps one button of an exclusive group checked, so clicking the chosen icon again does
    // not clear it.
    m_icons->setExclusive(true);
    for (const std::string& id : FolderIcons::ids()) {
        auto* button = new QToolButton;
        const QString qid = QString::fromStdString(id);
        button->setObjectName(qid);
        button->setAccessibleName(qid);
        button->setToolTip(qid);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFixedSize(kIconCell, kIconCell);
        button->setIconSize(QSize(22, 22));
        m_icons->addButton(button);
        iconRow->addWidget(button);
        QObject::connect(button, &QToolButton::clicked, owner, [this, qid] { chooseIcon(qid); });
    }
    iconRow->addStretch();
    strip->setWidget(icons);
    newFolder->addWidget(strip);
    m_newFolder->hide();
    column->addWidget(m_newFolder);
    // Marks the default icon; it needs the group complete, because chooseIcon() walks all its
    // buttons.
    chooseIcon(m_icon);
    // The folder box changes meaning with the switch: it names the target itself when off, and the
    // parent of the new folder when on. The label and the accessible name change together to say
    // so.
    QObject::connect(m_switch, &QAbstractButton::toggled, owner, [this](bool on) {
        m_newFolder->setVisible(on);
        m_destinationLabel->setText(on ? Texts::kGoesInside : Texts::kAddTo);
        m_destination->setAccessibleName(m_destinationLabel->text());
        if (on) m_name->setFocus();
        m_changed();
    });
    QObject::connect(m_name, &QLineEdit::textChanged, owner, [this] { m_changed(); });
}

void ReviewPlacement::showFolders(std::vector<FolderNode> folders) {
    m_folders = std::move(folders);
    // Qt makes the first item added to an empty box current and signals it. Without this flag that
    // signal would replace an earlier choice with the first folder.
    m_filling = true;
    m_destination->clear();
    for (const FolderNode& folder : *m_folders) {
        // Nesting is shown by three spaces a level, so a folder at depth 2 is indented by six.
        m_destination->addItem(QString(folder.depth * 3, QLatin1Char(' ')) + QString::fromStdString(folder.title));
    }
    // An empty list leaves the destination unset, and complete() then stays false.
    if (!m_destinationId && !m_folders->empty()) m_destinationId = m_folders->front().id;
    for (std::size_t i = 0; i < m_folders->size(); ++i) {
        if ((*m_folders)[i].id == m_destinationId) m_destination->setCurrentIndex(static_cast<int>(i));
    }
    m_filling = false;
    m_loadingFolders->hide();
    // Called by hand because the handler was muted above, and the first folder may just have
    // become the destination.
    m_changed();
}

// The name is returned as typed, with any spaces around it; only complete() trims, and just for
// its test. No value means the switch is off, whatever the field still holds.
std::optional<std::string> ReviewPlacement::newFolder() const {
    if (!m_switch->isChecked()) return std::nullopt;
    return m_name->text().toStdString();
}

// With the switch on, a name of spaces only counts as missing. With it off, the name field is
// ignored.
bool ReviewPlacement::complete() const {
    const bool named = !m_switch->isChecked() || !m_name->text().trimmed().isEmpty();
    return m_destinationId.has_value() && named;
}

// Each button's accessible name holds its icon id and serves as the key here and in iconChoice(),
// so it must not be replaced by a display text. The icons are made anew because their tone shows
// the choice. m_changed is not called: complete() does not depend on the icon.
void ReviewPlacement::chooseIcon(const QString& id) {
    m_icon = id;
    for (QAbstractButton* button : m_icons->buttons()) {
        const bool chosen = button->accessibleName() == id;
        button->setChecked(chosen);
        button->setIcon(MaterialIcons::icon(FolderIcons::byId(button->accessibleName().toStdString()).codepoint,
                                            chosen ? Tone::Accent : Tone::Muted));
    }
}

// Returns null for an id that has no button.
QToolButton* ReviewPlacement::iconChoice(const QString& id) const {
    for (QAbstractButton* button : m_icons->buttons()) {
        if (button->accessibleName() == id) return qobject_cast<QToolButton*>(button);
    }
    return nullptr;
}

}  // namespace ostrel
