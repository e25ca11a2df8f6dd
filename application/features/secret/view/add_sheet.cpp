/*
 * Offers a choice between a new folder and a new secret, then runs the matching flow from a single
 * coroutine. The sheet answers with a node type as an int. A secret goes to the editor, while a
 * folder is first named in a second sheet and then created through the tree. The coroutine is
 * suspended while each sheet is open, so the widget and the tree are held weakly and tested again
 * before use.
 */
#include "application/features/secret/view/add_sheet.h"

#include <QLabel>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/folder_sheet.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

using crypto::NodeType;

AddSheet::AddSheet(QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("addSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    const std::tuple<char32_t, QString, QString, NodeType> rows[] = {
        {glyph::kFolder, QStringLiteral("Folder"), kFolderLine, NodeType::folder},
        {glyph::kDocument, QStringLiteral("Secret"), kSecretLine, NodeType::secret}};
    for (const auto& [icon, label, line, type] : rows) {
        auto* row = new ListRow(icon, label, line, this);
        connect(row, &ListRow::clicked, this, [this, type] { answer(static_cast<int>(type)); });
        layout->addWidget(row);
    }
}

QCoro::Task<void> showAddSheet(QWidget* anchor, QPointer<VaultTree> tree, SecretScreenServices services,
                               std::string parentId) {
    // The anchor may be destroyed while a sheet is open, and this pointer then turns null.
    QPointer<QWidget> page(anchor);
    QCoro::Task<std::optional<int>> choosing = showSheet<int>(anchor, new AddSheet);
    const std::optional<int> choice = co_await std::move(choosing);
    // A sheet dismissed without a choice gives no value, which ends the flow before anything is
    // created.
    if (!choice || !page) co_return;
    if (static_cast<NodeType>(*choice) == NodeType::secret) {
        QCoro::Task<void> editing = showSecretEditor(page, parentId, tree, std::move(services));
        co_await std::move(editing);
        co_return;
    }
    QCoro::Task<std::optional<FolderSheet::Result>> naming =
        showFolderSheet(page, QStringLiteral("Create"), QStringLiteral("New folder"));
    const std::optional<FolderSheet::Result> folder = co_await std::move(naming);
    // Naming waited on the user again, so the page is tested anew and the tree for the first time.
    if (!folder || !page || !tree) co_return;
    QCoro::Task<CreateResult> creating = tree->edits().create(folder->name.toStdString(), parentId, NodeType::folder,
                                                      NewNodeContent{std::nullopt, {}, folder->icon.toStdString()});
    const CreateResult result = co_await std::move(creating);
    if (result.error && page) showSnack(page, QString::fromStdString(*result.error));
}

}  // namespace ostrel
