/*
 * Holds the fake attachment store and the set-up shared by tests of the secret screens. SetUp
 * opens a vault, loads its tree and shows a sheet host around a page navigator; the helpers then
 * find widgets by name, press them and read results from the store rather than the tree. The fake
 * keeps attachments in a map and logs removals and prunings for tests to compare.
 */
#include "tests/application/features/secret/secret_screen_fixture.h"

#include <QApplication>
#include <QLabel>

#include "application/core/async/detach.h"
#include "application/shared/secret_ui.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel::test {

QCoro::Task<std::optional<SecretAttachments::Attachment>> FakeAttachments::forField(std::string secretId,
                                                                                    std::string fieldId) {
    auto it = attached.find({secretId, fieldId});
    if (it == attached.end()) co_return std::nullopt;
    co_return Attachment(it->second);  // a copy: co_return would move from the map
}

QCoro::Task<std::optional<Bytes>> FakeAttachments::read(Attachment attachment) {
    auto it = bytes.find(attachment.mediaId);
    if (it == bytes.end()) co_return std::nullopt;
    co_return Bytes(it->second);
}

// The id is logged even when no entry matches; the bytes stay readable, since read looks in a
// separate map.
QCoro::Task<void> FakeAttachments::remove(Attachment attachment) {
    removed.push_back(attachment.mediaId);
    std::erase_if(attached, [&](const auto& entry) { return entry.second.mediaId == attachment.mediaId; });
    co_return;
}

QCoro::Task<void> FakeAttachments::pruneOrphans(std::string secretId, std::set<std::string> keptFieldIds) {
    pruned.emplace_back(secretId, keptFieldIds);
    std::erase_if(attached, [&](const auto& entry) {
        // With kept ids of f0, a secret's f1 is dropped and logged, while its f0 and the entries
        // of other secrets stay.
        if (entry.first.first != secretId || keptFieldIds.contains(entry.first.second)) return false;
        removed.push_back(entry.second.mediaId);
        return true;
    });
    co_return;
}

void SecretScreenTest::SetUp() {
    qtApp();
    openMaster();
    home = rootOf(*services->current);
    tree = loadedTree();
    root = new QWidget;
    root->setObjectName(QStringLiteral("vaultRoot"));
    navigator = new PageNavigator(root);
    host = std::make_unique<SheetHost>(navigator);
    WidgetDriver::show(*host, QSize(720, 960));
}

void SecretScreenTest::TearDown() {
    host.reset();
    // Lets events left over from the closed window run while the tree and the vault still exist.
    WidgetDriver::pump();
}

SecretScreenServices SecretScreenTest::screenServices() {
    // Static, so that the pointer handed out stays good after this call returns.
    static crypto::DefaultCryptoBackend backend;
    return {attachments, &backend, {}, {}};
}

SecretEditor* SecretScreenTest::openEditor(std::optional<std::string> nodeId, std::string parentId) {
    if (parentId.empty()) parentId = home.id;
    detach(root, showSecretEditor(root, parentId, tree.get(), screenServices(), nodeId));
    // The wait ends at once if an editor is already on top, so earlier ones must be closed first;
    // null comes back if none appears.
    WidgetDriver::waitUntil([&] { return top<SecretEditor>() != nullptr; });
    SecretEditor* editor = top<SecretEditor>();
    if (editor) WidgetDriver::pump(std::chrono::milliseconds(20));
    return editor;
}

QAbstractButton* SecretScreenTest::button(QWidget* root, const QString& name) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (b->isVisibleTo(root) && (b->accessibleName() == name || b->text() == name)) return b;
    }
    return nullptr;
}

void SecretScreenTest::click(QWidget* root, const QString& name) {
    QAbstractButton* b = button(root, name);
    ASSERT_NE(b, nullptr) << name.toStdString();
    // Qt silently ignores a click on a disabled button, so that case is caught here.
    ASSERT_TRUE(b->isEnabled()) << name.toStdString();
    b->click();
    WidgetDriver::pump(std::chrono::milliseconds(10));
}

QLineEdit* SecretScreenTest::lineEdit(QWidget* root, const QString& accessibleName) {
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (e->isVisibleTo(root) && e->accessibleName() == accessibleName) return e;
    }
    return nullptr;
}

QString SecretScreenTest::snack() const { return snackText(navigator); }

void SecretScreenTest::answerQuestion(bool yes) {
    QuestionSheet* question = sheet<QuestionSheet>();
    ASSERT_NE(question, nullptr);
    const QList<QAbstractButton*> buttons = question->findChildren<QAbstractButton*>();
    // The answers are told apart by position, refusal first, so exactly two buttons are required.
    ASSERT_EQ(buttons.size(), 2);
    (yes ? buttons[1] : buttons[0])->click();
    WidgetDriver::pump(std::chrono::milliseconds(10));
}

crypto::NodePayload SecretScreenTest::storedPayload(const std::string& id) {
    std::optional<OpenNode> node = storedAs(*services->current, id);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; a missing node
    // gives an empty payload.
    EXPECT_TRUE(node.has_value());
    return node ? node->payload.get() : crypto::NodePayload{};
}

std::vector<std::string> SecretScreenTest::homeChildren() { return storedChildren(*services->current, home.id); }

}  // namespace ostrel::test
