/*
 * Asks the two questions of sharing with a profile, each as a coroutine that shows its widget,
 * waits and returns an optional that stays empty when nothing was chosen. Both answers rest on
 * positions: a sheet row stands for the profile at the same place in the list, and a radio
 * button's place is the depth handed to shareDepthFolders. Reordering either list without its
 * counterpart would return the wrong profile or the wrong folders.
 */
#include "application/features/vault/view/add_to_profile.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "application/core/async/answer.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kPersonOutline = 0xE7FF;  // person_outline

}  // namespace

ProfileChoiceSheet::ProfileChoiceSheet(const std::vector<Profile>& profiles) {
    setAccessibleName(kHeading);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(4);
    auto* heading = new QLabel(kHeading);
    heading->setContentsMargins(0, 0, 0, 12);
    OstrelTypography::apply(heading, OstrelTheme::current().text.titleMedium);
    layout->addWidget(heading);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // A list row: the person icon and the name from the left, the whole row a button.
        const QString name = QString::fromStdString(profiles[i].name);
        auto* row = new QPushButton;
        // The button has no text of its own, only labels laid out inside it, so the name must be
        // set for screen readers.
        row->setAccessibleName(name);
        // A push button's size hint follows its own text and icon, not the layout inside it, so
        // the height is set here.
        row->setMinimumHeight(48);
        setRole(row, WidgetRole::TextButton);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(16);
        auto* icon = new QLabel;
        icon->setPixmap(MaterialIcons::icon(kPersonOutline, Tone::Text).pixmap(QSize(24, 24)));
        auto* label = new QLabel(name);
        OstrelTypography::apply(label, OstrelTheme::current().text.bodyLarge);
        line->addWidget(icon);
        line->addWidget(label, 1);
        // The position is captured by value and answered instead of the name, so two profiles with
        // the same name stay distinct.
        connect(row, &QPushButton::clicked, this, [this, i] { answer(i); });
        layout->addWidget(row);
    }
}

// The path is moved into m_path first, so the body must read the member; the parameter is empty by
// then.
ShareDepthDialog::ShareDepthDialog(std::vector<PathFolder> path, const QString& profileName, QWidget* parent)
    : ConfirmDialog(kTitle, kShare, parent), m_path(std::move(path)) {
    auto* sees = new QLabel(profileName + kSees);
    sees->setWordWrap(true);
    OstrelTypography::apply(sees, OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    body()->addWidget(sees);
    auto* group = new QButtonGroup(this);
    for (const QString& label : shareDepthLabels(m_path)) {
        auto* choice = new QRadioButton(label);
        choice->setAccessibleName(label);
        group->addButton(choice);
        // Kept in label order, because chosenFolders() takes the index as the depth.
        m_choices.push_back(choice);
        body()->addWidget(choice, 0, Qt::AlignLeft);
    }
    m_choices.back()->setChecked(true);
}

// The index of the checked button is the depth: with the third one checked, shareDepthFolders gets
// 2. With none checked it falls back to the length of the path.
std::set<std::string> ShareDepthDialog::chosenFolders() const {
    for (std::size_t depth = 0; depth < m_choices.size(); ++depth)
        if (m_choices[depth]->isChecked()) return shareDepthFolders(m_path, depth);
    return shareDepthFolders(m_path, m_path.size());
}

// The list is taken by value so that it outlives the wait and the position still refers to the
// same entries. With three profiles, 2 returns the last one and 3 would return none.
QCoro::Task<std::optional<Profile>> chooseProfile(QWidget* anchor, std::vector<Profile> profiles) {
    QCoro::Task<std::optional<std::size_t>> asking = showSheet<std::size_t>(anchor, new ProfileChoiceSheet(profiles));
    const std::optional<std::size_t> chosen = co_await std::move(asking);
    if (!chosen || *chosen >= profiles.size()) co_return std::nullopt;
    co_return profiles[*chosen];
}

QCoro::Task<std::optional<std::set<std::string>>> askShareDepth(QWidget* parent, std::vector<PathFolder> path,
                                                               QString profileName) {
    auto answer = std::make_shared<Answer>();
    auto* dialog = new ShareDepthDialog(std::move(path), profileName, parent);
    QPointer<ShareDepthDialog> shown(dialog);
    // The guarded pointer turns null if the dialog is destroyed; a yes without a dialog to read
    // the choice from then counts as no answer.
    dialog->ask([answer, shown](bool yes) {
        if (yes && shown) answerLater(answer, shown->chosenFolders());
        else answerLater(answer);
    });
    QCoro::Task<std::optional<std::set<std::string>>> waiting = awaitAnswer<std::set<std::string>>(answer);
    std::optional<std::set<std::string>> folders = co_await std::move(waiting);
    co_return folders;
}

}  // namespace ostrel
