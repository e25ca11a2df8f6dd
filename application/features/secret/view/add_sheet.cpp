#include "application/features/secret/view/add_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/secret/view/secret_ui.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/case_validator.h"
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

NewFolderSheet::NewFolderSheet(QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("newFolderSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(textLabel(QStringLiteral("New folder"), OstrelTheme::current().text.titleLarge, this));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setValidator(new CaseValidator(CaseValidator::Mode::Title, m_name));
    layout->addWidget(m_name);
    auto* row = new QHBoxLayout();
    row->addStretch();
    QPushButton* cancel = roleButton(QStringLiteral("Cancel"), int(WidgetRole::TextButton), this);
    QPushButton* create = roleButton(QStringLiteral("Create"), int(WidgetRole::FilledButton), this);
    row->addWidget(cancel);
    row->addWidget(create);
    layout->addLayout(row);
    auto submit = [this] {
        const QString name = m_name->text().trimmed();
        if (!name.isEmpty()) answer(name);
    };
    connect(cancel, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(create, &QPushButton::clicked, this, submit);
    connect(m_name, &QLineEdit::returnPressed, this, submit);
}

QCoro::Task<void> showAddSheet(QWidget* anchor, QPointer<VaultTree> tree, SecretScreenServices services,
                               std::string parentId) {
    QPointer<QWidget> page(anchor);
    QCoro::Task<std::optional<int>> choosing = showSheet<int>(anchor, new AddSheet);
    const std::optional<int> choice = co_await std::move(choosing);
    if (!choice || !page) co_return;
    if (static_cast<NodeType>(*choice) == NodeType::secret) {
        QCoro::Task<void> editing = showSecretEditor(page, parentId, tree, std::move(services));
        co_await std::move(editing);
        co_return;
    }
    QCoro::Task<std::optional<QString>> naming = showSheet<QString>(page, new NewFolderSheet);
    const std::optional<QString> name = co_await std::move(naming);
    if (!name || !page || !tree) co_return;
    QCoro::Task<CreateResult> creating =
        tree->create(name->toStdString(), parentId, NodeType::folder, NewNodeContent{std::nullopt, {}, "folder"});
    const CreateResult result = co_await std::move(creating);
    if (result.error && page) showSnack(page, QString::fromStdString(*result.error));
}

}  // namespace ostrel
