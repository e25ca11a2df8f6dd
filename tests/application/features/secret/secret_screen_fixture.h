#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application/features/secret/controller/secret_attachments.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/router/page_navigator.h"
#include "application/shared/sheet_host.h"
#include "tests/application/features/vault/vault_tree_fixture.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {

// Attachments kept in memory: what the screens looked up, removed and pruned.
class FakeAttachments : public SecretAttachments {
public:
    QCoro::Task<std::optional<Attachment>> forField(std::string secretId, std::string fieldId) override;
    QCoro::Task<std::optional<Bytes>> read(Attachment attachment) override;
    QCoro::Task<void> remove(Attachment attachment) override;
    QCoro::Task<void> pruneOrphans(std::string secretId, std::set<std::string> keptFieldIds) override;

    // (secret id, field id) -> attachment
    std::map<std::pair<std::string, std::string>, Attachment> attached;
    std::map<std::string, Bytes> bytes;
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::set<std::string>>> pruned;
};

// A real vault and its tree, with the vault's pages (a navigator inside a sheet host) in
// a shown window.
class SecretScreenTest : public VaultTreeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    virtual SecretScreenServices screenServices();
    // The page on top of the navigator, as T, or null.
    template <class T>
    T* top() const {
        return qobject_cast<T*>(navigator->top());
    }
    // Starts the editor (new, or on the node) and waits until it shows.
    SecretEditor* openEditor(std::optional<std::string> nodeId = std::nullopt, std::string parentId = {});
    // Waits until the sheet on top is a T.
    template <class T>
    T* sheet() {
        WidgetDriver::waitUntil([&] { return qobject_cast<T*>(host->topSheet()) != nullptr; });
        return qobject_cast<T*>(host->topSheet());
    }
    static QAbstractButton* button(QWidget* root, const QString& name);
    static void click(QWidget* root, const QString& name);
    static QLineEdit* lineEdit(QWidget* root, const QString& accessibleName);
    QString snack() const;
    // Answers the question sheet on top.
    void answerQuestion(bool yes);
    crypto::NodePayload storedPayload(const std::string& id);
    std::vector<std::string> homeChildren();

    OpenNode home;
    std::unique_ptr<VaultTree> tree;
    std::shared_ptr<FakeAttachments> attachments = std::make_shared<FakeAttachments>();
    QWidget* root = nullptr;
    PageNavigator* navigator = nullptr;
    std::unique_ptr<SheetHost> host;
};

}  // namespace ostrel::test
