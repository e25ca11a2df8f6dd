/*
 * Asks in a sheet for a secret's name or the choice of a folder, then creates the node in the
 * vault tree under the given parent. A secret is created straight from the first answer, while a
 * folder goes on to a second sheet for its name and icon. The exchange is one coroutine detached
 * on the anchor widget, and it ends without creating anything if a sheet yields no answer or the
 * anchor is gone by then.
 */
#include "application/app/screens/stand_in_add_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/folder_sheet.h"
#include "application/shared/sheet_host.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

enum class Kind { Secret, Folder };

// A secret's name, or the choice of a folder instead.
class AddSheet : public Sheet {
public:
    // The name is filled in for a secret only; a folder gets its name from the second sheet.
    struct Answer {
        Kind kind = Kind::Secret;
        QString name;
    };

    AddSheet() {
        setObjectName(QStringLiteral("addSheet"));
        setAccessibleName(QStringLiteral("Add"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        auto* title = new QLabel(QStringLiteral("Add"));
        OstrelTypography::apply(title, OstrelTheme::current().text.titleLarge);
        layout->addWidget(title);
        auto* name = new QLineEdit;
        name->setPlaceholderText(QStringLiteral("Secret name"));
        name->setAccessibleName(name->placeholderText());
        layout->addWidget(name);
        auto* row = new QHBoxLayout;
        auto* folder = new QPushButton(QStringLiteral("New folder"));
        setRole(folder, WidgetRole::OutlinedButton);
        auto* secret = new QPushButton(QStringLiteral("Add secret"));
        setRole(secret, WidgetRole::FilledButton);
        row->addWidget(folder, 1);
        row->addWidget(secret, 1);
        layout->addLayout(row);
        // Shared by the button and the Return key. A blank name gives no answer, so the sheet
        // stays open; " mail " is answered as "mail".
        const auto addSecret = [this, name] {
            if (!name->text().trimmed().isEmpty()) answer(Answer{Kind::Secret, name->text().trimmed()});
        };
        connect(secret, &QPushButton::clicked, this, addSecret);
        connect(name, &QLineEdit::returnPressed, this, addSecret);
        connect(folder, &QPushButton::clicked, this, [this] { answer(Answer{Kind::Folder, {}}); });
        // Waits for the next turn of the event loop, since the sheet is still being built here.
        // With the field as context, the call is dropped if the field is deleted first.
        QTimer::singleShot(0, name, [name] { name->setFocus(); });
    }
};

// Takes its arguments by value so that the coroutine's frame owns them across the waits; the
// QPointer turns null if the widget is deleted meanwhile.
QCoro::Task<> add(QPointer<QWidget> anchor, std::shared_ptr<VaultTree> tree, std::string parentId) {
    QCoro::Task<std::optional<AddSheet::Answer>> asking = showSheet<AddSheet::Answer>(anchor, new AddSheet);
    const std::optional<AddSheet::Answer> chosen = co_await std::move(asking);
    if (!chosen || !anchor) co_return;
    if (chosen->kind == Kind::Secret) {
        QCoro::Task<CreateResult> creating = tree->create(chosen->name.toStdString(), parentId, crypto::NodeType::secret);
        co_await std::move(creating);
        co_return;
    }
    QCoro::Task<std::optional<FolderSheet::Result>> naming =
        showFolderSheet(anchor, QStringLiteral("Create"), QStringLiteral("New folder"));
    const std::optional<FolderSheet::Result> folder = co_await std::move(naming);
    if (!folder || !anchor) co_return;
    NewNodeContent content;
    content.icon = folder->icon.toStdString();
    QCoro::Task<CreateResult> creating =
        tree->create(folder->name.toStdString(), parentId, crypto::NodeType::folder, std::move(content));
    co_await std::move(creating);
}

}  // namespace

void StandInItemRoutes::showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) {
    detach(anchor, add(anchor, std::move(tree), std::move(parentId)));
}

}  // namespace ostrel
