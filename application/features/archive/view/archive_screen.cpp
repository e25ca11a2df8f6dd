#include "application/features/archive/view/archive_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

using Entry = VaultRepository::ArchivedEntry;

ArchiveScreen::ArchiveScreen(QPointer<VaultTree> tree, bool isMaster, QWidget* parent)
    : QWidget(parent), m_tree(std::move(tree)), m_isMaster(isMaster) {
    setObjectName(QStringLiteral("archiveScreen"));
    m_list = pageColumn(this, QStringLiteral("Archive"));
    rebuild();
    detach(this, reload());
}

QCoro::Task<void> ArchiveScreen::reload() {
    QPointer<ArchiveScreen> self(this);
    std::vector<Entry> items;
    try {
        if (m_tree) {
            QCoro::Task<std::vector<Entry>> listing = m_tree->edits().listArchived();
            items = co_await std::move(listing);
        }
    } catch (const std::exception&) {
        items.clear();  // a failed listing shows the empty archive
    }
    if (!self) co_return;
    m_items = std::move(items);
    rebuild();
}

void ArchiveScreen::rebuild() {
    clearLayout(m_list);
    QWidget* parent = m_list->parentWidget();
    const OstrelTypography& type = OstrelTheme::current().text;
    if (!m_items) {
        auto* progress = new QProgressBar(parent);
        progress->setRange(0, 0);
        m_list->addWidget(progress);
        return;
    }
    if (m_items->empty()) {
        m_list->addStretch();
        auto* icon = new QLabel(parent);
        icon->setPixmap(MaterialIcons::icon(glyph::kArchive, Tone::Muted).pixmap(40, 40));
        icon->setAlignment(Qt::AlignCenter);
        m_list->addWidget(icon);
        QLabel* title = textLabel(kEmptyTitle, type.titleMedium, parent);
        title->setAlignment(Qt::AlignCenter);
        m_list->addWidget(title);
        QLabel* text = textLabel(kEmptyText, type.bodySmall.withTone(Tone::Muted), parent);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        m_list->addWidget(text);
        m_list->addStretch();
        return;
    }
    for (const Entry& entry : *m_items) {
        auto* row = new QWidget(parent);
        row->setObjectName(QString::fromStdString("archived-" + entry.id));
        auto* line = new QHBoxLayout(row);
        auto* icon = new QLabel(row);
        icon->setPixmap(MaterialIcons::icon(entry.type == crypto::NodeType::folder ? glyph::kFolder : glyph::kDocument,
                                            Tone::Muted)
                            .pixmap(22, 22));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout();
        texts->addWidget(textLabel(QString::fromStdString(entry.name), type.bodyMedium, row));
        QLabel* where = textLabel(entry.location.empty() ? QStringLiteral("Archived")
                                                           : QStringLiteral("In ") + QString::fromStdString(entry.location),
                                    type.bodySmall.withTone(Tone::Muted), row);
        where->setObjectName(QStringLiteral("location"));
        texts->addWidget(where);
        line->addLayout(texts, 1);
        QToolButton* restoreButton = iconButton(glyph::kUnarchive, QStringLiteral("Restore"), Tone::Text, row);
        connect(restoreButton, &QToolButton::clicked, this, [this, entry] { detach(this, restore(entry)); });
        line->addWidget(restoreButton);
        if (m_isMaster) {
            QToolButton* purge = iconButton(glyph::kDeleteForever, QStringLiteral("Delete permanently"), Tone::Danger, row);
            connect(purge, &QToolButton::clicked, this, [this, entry] { detach(this, deleteForever(entry)); });
            line->addWidget(purge);
        }
        m_list->addWidget(row);
    }
    m_list->addStretch();
}

QCoro::Task<void> ArchiveScreen::restore(Entry entry) {
    QPointer<ArchiveScreen> self(this);
    if (!m_tree) co_return;
    try {
        QCoro::Task<void> restoring = m_tree->edits().restoreArchived(entry.id);
        co_await std::move(restoring);
    } catch (const std::exception&) {
        if (self) showSnack(this, QStringLiteral("Could not restore \"") + QString::fromStdString(entry.name) +
                                      QStringLiteral("\"."));
        co_return;
    }
    if (!self) co_return;
    QCoro::Task<void> reloading = reload();
    co_await std::move(reloading);
    if (self) showSnack(this, QStringLiteral("Restored \"") + QString::fromStdString(entry.name) + QStringLiteral("\"."));
}

QCoro::Task<void> ArchiveScreen::deleteForever(Entry entry) {
    QPointer<ArchiveScreen> self(this);
    // Only the master purges; a profile session is never offered this.
    if (!m_isMaster || !m_tree) co_return;
    QCoro::Task<bool> asking =
        ask(this, {.title = QStringLiteral("Delete \"") + QString::fromStdString(entry.name) + QStringLiteral("\" for good?"),
                   .text = QStringLiteral("This removes it and everything inside it permanently. This cannot be undone."),
                   .action = QStringLiteral("Delete"),
                   .danger = true});
    const bool yes = co_await std::move(asking);
    if (!yes || !self || !m_tree) co_return;
    try {
        QCoro::Task<void> deleting = m_tree->edits().permanentlyDeleteArchived(entry.id);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        if (self) showSnack(this, QStringLiteral("Could not delete \"") + QString::fromStdString(entry.name) +
                                      QStringLiteral("\"."));
        co_return;
    }
    if (!self) co_return;
    QCoro::Task<void> reloading = reload();
    co_await std::move(reloading);
}

}  // namespace ostrel
