#include "application/features/secret/view/delete_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/secret/view/secret_ui.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

DeleteSheet::DeleteSheet(QPointer<VaultTree> tree, std::vector<std::string> nodeIds, QString label, Applied applied,
                         QWidget* parent)
    : Sheet(parent), m_tree(std::move(tree)), m_nodeIds(std::move(nodeIds)), m_label(std::move(label)),
      m_applied(std::move(applied)) {
    setObjectName(QStringLiteral("deleteSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(textLabel(QStringLiteral("Delete \"") + m_label + QStringLiteral("\"?"),
                                  OstrelTheme::current().text.titleLarge, this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_cancel = roleButton(QStringLiteral("Cancel"), int(WidgetRole::TextButton), this);
    m_delete = roleButton(QStringLiteral("Delete"), int(WidgetRole::FilledButton), this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_delete, &QPushButton::clicked, this, [this] { detach(this, apply()); });
    rebuild();
    QTimer::singleShot(0, this, [this] { detach(this, load()); });
}

QCoro::Task<void> DeleteSheet::load() {
    if (!m_tree) co_return;
    QCoro::Task<DeletionTargets> loading = m_tree->deleteTargets(m_nodeIds);
    DeletionTargets targets = co_await whileAlive(this, std::move(loading));
    m_plan = std::make_unique<DeletionPlan>(std::move(targets));
    rebuild();
}

void DeleteSheet::rebuild() {
    clearLayout(m_body);
    QWidget* parent = m_body->parentWidget();
    const OstrelTypography& type = OstrelTheme::current().text;
    m_cancel->setEnabled(!m_busy);
    m_delete->setText(m_busy ? QStringLiteral("Deleting\u2026") : QStringLiteral("Delete"));
    m_delete->setEnabled(!m_busy && m_plan && m_plan->canDelete());
    if (!m_plan) {
        auto* progress = new QProgressBar(parent);
        progress->setRange(0, 0);
        m_body->addWidget(progress);
        return;
    }
    const std::vector<SecretTarget>& secrets = m_plan->targets().secrets;
    QLabel* note = textLabel(secrets.empty() ? QStringLiteral("This cannot be undone.")
                                               : QStringLiteral("For each item, choose where to delete it from. This "
                                                                "cannot be undone."),
                               type.bodySmall.withTone(Tone::Muted), parent);
    note->setWordWrap(true);
    m_body->addWidget(note);
    for (const SecretTarget& secret : secrets) {
        auto* block = new QFrame(parent);
        setRole(block, WidgetRole::Card);
        auto* column = new QVBoxLayout(block);
        auto* head = new QHBoxLayout();
        auto* icon = new QLabel(block);
        icon->setPixmap(MaterialIcons::icon(glyph::kKey, Tone::Muted).pixmap(20, 20));
        head->addWidget(icon);
        auto* names = new QVBoxLayout();
        names->addWidget(textLabel(QString::fromStdString(secret.title), type.bodyMedium, block));
        names->addWidget(textLabel(secret.path.empty() ? QStringLiteral("Top level") : QString::fromStdString(secret.path),
                                     type.bodySmall.withTone(Tone::Muted), block));
        head->addLayout(names, 1);
        column->addLayout(head);
        auto* everywhere = new QCheckBox(secret.profiles.empty()
                                             ? QStringLiteral("Delete from your vault")
                                             : QStringLiteral("Everywhere (your vault + every profile below)"),
                                         block);
        everywhere->setObjectName(QString::fromStdString("everywhere-" + secret.id));
        everywhere->setChecked(m_plan->everywhere(secret.id));
        everywhere->setEnabled(!m_busy);
        const std::string id = secret.id;
        connect(everywhere, &QCheckBox::toggled, this, [this, id](bool on) {
            m_plan->setEverywhere(id, on);
            QTimer::singleShot(0, this, [this] { rebuild(); });
        });
        column->addWidget(everywhere);
        if (!m_plan->everywhere(secret.id)) {
            for (const Profile& profile : secret.profiles) {
                auto* pick = new QCheckBox(QStringLiteral("Remove from ") + QString::fromStdString(profile.name), block);
                pick->setObjectName(QString::fromStdString("profile-" + secret.id + "-" + profile.id));
                pick->setChecked(m_plan->chosen(secret.id, profile.id));
                pick->setEnabled(!m_busy);
                const std::string profileId = profile.id;
                connect(pick, &QCheckBox::toggled, this, [this, id, profileId](bool on) {
                    m_plan->setChosen(id, profileId, on);
                    m_delete->setEnabled(!m_busy && m_plan->canDelete());
                });
                auto* indented = new QHBoxLayout();
                indented->addSpacing(28);
                indented->addWidget(pick, 1);
                column->addLayout(indented);
            }
        }
        m_body->addWidget(block);
    }
    if (secrets.empty()) {
        m_body->addWidget(textLabel(QStringLiteral("This empty folder will be removed."),
                                      type.bodyMedium.withTone(Tone::Muted), parent));
    }
    m_body->addStretch();
}

QCoro::Task<void> DeleteSheet::apply() {
    if (m_busy || !m_plan || !m_plan->canDelete() || !m_tree) co_return;
    QPointer<DeleteSheet> self(this);
    m_busy = true;
    rebuild();
    QPointer<VaultTree> tree = m_tree;
    const std::set<std::string> profiles = m_plan->profilesTouched();
    std::vector<std::string> secretIds;
    for (const SecretTarget& s : m_plan->targets().secrets) secretIds.push_back(s.id);
    try {
        QCoro::Task<void> applying = tree->applyDeletions(m_plan->targets().folderIds, m_plan->choices());
        co_await std::move(applying);
    } catch (const std::exception&) {
        // Nothing is reported as done: the sheet can be dismissed again, and answers false.
        if (!self) co_return;
        m_busy = false;
        rebuild();
        showSnack(this, QStringLiteral("Could not delete these. Please try again."));
        co_return;
    }
    if (tree) tree->clearSelection();
    if (m_applied) m_applied(profiles, secretIds);
    if (self) answer(true);
}

QCoro::Task<bool> showDeleteSheet(QWidget* anchor, QPointer<VaultTree> tree, std::vector<std::string> nodeIds,
                                  QString label, DeleteSheet::Applied applied) {
    QCoro::Task<std::optional<bool>> shown =
        showSheet<bool>(anchor, new DeleteSheet(std::move(tree), std::move(nodeIds), std::move(label), std::move(applied)));
    const std::optional<bool> result = co_await std::move(shown);
    co_return result.value_or(false);
}

}  // namespace ostrel
