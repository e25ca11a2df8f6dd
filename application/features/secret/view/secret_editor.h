#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/media/media_attacher_source.h"
#include "application/features/secret/controller/field_list.h"
#include "application/features/secret/controller/secret_attachments.h"
#include "application/features/secret/view/field_composer.h"
#include "application/features/secret/view/field_row.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class FieldComposer;
class MediaSyncStatus;
class ClipboardGuard;
class VaultTree;

namespace crypto {
class CryptoBackend;
}

// What the secret screens need besides the tree they work through.
struct SecretScreenServices {
    std::shared_ptr<SecretAttachments> attachments;
    // For the password generator.
    crypto::CryptoBackend* backend = nullptr;
    // The folder paths the node is linked from; none when unknown.
    std::function<std::vector<std::string>(const std::string& nodeId)> linkedPaths;
    // What a media field shows (a plain attachment row when unset).
    MediaSlotFactory mediaSlot;
    // The media attacher, for the attachments the details show; none shows none.
    MediaAttacherSource mediaAttacher;
    // Background sync's file exchange: attachments not synced yet are looked up again
    // when one has arrived. None: they are looked up when shown.
    std::shared_ptr<MediaSyncStatus> mediaSync;
    // Every copy of a secret value goes through it (taken off the clipboard again after a
    // while); none copies nothing.
    QPointer<ClipboardGuard> clipboard;
};

// The full page on which a secret is created or changed: title, description and typed
// fields. It writes only through the tree it is given. Ctrl+S saves, Esc closes.
class SecretEditor : public QWidget {
    Q_OBJECT

public:
    static inline const QString kNewTitle = QStringLiteral("New secret");
    static inline const QString kEditTitle = QStringLiteral("Edit secret");
    static inline const QString kNeedTitle = QStringLiteral("Give this secret a title");
    static inline const QString kNeedTitleFirst = QStringLiteral("Give this secret a title first");
    static inline const QString kCannotOpen =
        QStringLiteral("This secret could not be opened, so it cannot be saved from here. Close and try again.");
    static inline const QString kSaveFailed = QStringLiteral("Could not save this. Please try again.");
    static inline const QString kFooter =
        QStringLiteral("Values are stored encrypted and are only readable while your vault is unlocked.");

    struct Inputs {
        std::string parentId;
        std::optional<std::string> nodeId;
        QPointer<VaultTree> tree;
        SecretScreenServices services;
    };

    explicit SecretEditor(Inputs inputs, QWidget* parent = nullptr);
    ~SecretEditor() override;

    // The secret's id: the one edited, or the one an early save gave it.
    std::optional<std::string> secretId() const { return m_inputs.nodeId ? m_inputs.nodeId : m_savedId; }
    const FieldList& fields() const { return m_fields; }
    bool saving() const { return m_saving; }
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QPushButton* saveButton() const { return m_save; }
    FieldRow* rowOf(const std::string& fieldId) const;
    FieldComposer* composer() const { return m_composer; }

    // The Save action.
    QCoro::Task<void> save();
    // Changes a field's type (a chip, or a type picked while renaming).
    QCoro::Task<void> changeFieldType(std::string fieldId, const domain::SecretKeyType* type, bool adoptLabel);

signals:
    // The page is done (saved, or closed without saving).
    void finished();

protected:
    // Tab goes through the page as it reads, top to bottom, and round again.
    bool focusNextPrevChild(bool next) override;

private:
    QCoro::Task<void> open();
    // Stores a new secret (it needs a title) so that attachments have a node; none, or
    // what stopped it.
    QCoro::Task<std::optional<QString>> ensureSaved();
    // ensureSaved for a media field: the secret's id, or none once the user was told why.
    QCoro::Task<std::optional<std::string>> storeForMedia();
    QCoro::Task<void> generateFor(std::string fieldId);
    void close();
    void refresh();
    void rebuildRows();
    void openComposer(bool open);
    void addField(const domain::SecretKeyType& type, std::optional<std::string> label);
    FieldRow::Callbacks callbacksFor(const std::string& fieldId);
    std::vector<domain::SecretField> storedFields();

    Inputs m_inputs;
    FieldList m_fields;
    std::optional<std::string> m_savedId;
    bool m_saving = false;
    // Editing a secret that could not be opened: nothing can be saved.
    bool m_unopened = false;
    bool m_loading = false;
    bool m_closed = false;
    QString m_composerText;

    QLabel* m_heading = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_linked = nullptr;
    QVBoxLayout* m_linkedLayout = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QWidget* m_panel = nullptr;
    QVBoxLayout* m_panelLayout = nullptr;
    QVBoxLayout* m_composerSlot = nullptr;
    QPointer<FieldComposer> m_composer;
    QPushButton* m_addField = nullptr;
    std::map<std::string, QPointer<FieldRow>> m_rows;
    // Attachments whose field changed type with "Discard": removed at Save.
    std::vector<SecretAttachments::Attachment> m_discarded;
};

// Pushes the editor over the page that `anchor` lies in and completes when it closes.
QCoro::Task<void> showSecretEditor(QWidget* anchor, std::string parentId, QPointer<VaultTree> tree,
                                   SecretScreenServices services, std::optional<std::string> nodeId = std::nullopt);

// The "Folder" / "Secret" chooser of the vault screens, and what follows the choice.
QCoro::Task<void> showAddSheet(QWidget* anchor, QPointer<VaultTree> tree, SecretScreenServices services,
                               std::string parentId);

}  // namespace ostrel
