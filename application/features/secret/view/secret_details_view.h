#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "application/features/secret/view/secret_editor.h"

class QVBoxLayout;

namespace ostrel {

class Clock;

// The read-only view of one secret, shown beneath its tree row: description, fields
// (masked or clear), attachments, the linked note and the actions. Copying puts the stored
// value on the clipboard for a while and notes the copy in the secret's history.
class SecretDetailsView : public QWidget {
    Q_OBJECT

public:
    static inline const QString kNoFields = QStringLiteral("No fields yet");
    static inline const QString kProfileDeleteText = QStringLiteral("This removes it from your profile.");
    static inline const QString kMoveOrCopy = QStringLiteral("Move or copy");

    struct Inputs {
        std::string nodeId;
        std::string parentId;
        QPointer<VaultTree> tree;
        // Its clipboard guard takes every copied value.
        SecretScreenServices services;
        // The masked preference; false while the settings load.
        bool masked = false;
        bool isMaster = false;
        const Clock* clock = nullptr;
        // "Manage access" (master only); hidden when unset.
        std::function<void(const std::string& name, const std::string& nodeId)> manageAccess;
        // "Move or copy" into other folders; hidden when unset.
        std::function<void()> moveOrCopy;
    };

    explicit SecretDetailsView(Inputs inputs, QWidget* parent = nullptr);
    // Zeroes the shown values as the view goes.
    ~SecretDetailsView() override;

    // The preference changed: every value is hidden or shown again at once.
    void setMasked(bool masked);
    void setMaster(bool master);
    bool revealed(const std::string& fieldId) const;

private:
    void wipeShownValues();
    void rebuild();
    QWidget* fieldRow(const domain::SecretField& field);
    QWidget* mediaRow(const domain::SecretField& field);
    QWidget* actions(const std::string& name);
    QCoro::Task<void> confirmDelete(std::string name);
    // The field's attachment was deleted from the viewer: the field stops naming it.
    QCoro::Task<void> forgetAttachment(std::string fieldId);
    void copy(const domain::SecretField& field, QWidget* button);

    // Background sync reported on its file exchange.
    void onMediaSync();

    Inputs m_inputs;
    QVBoxLayout* m_layout = nullptr;
    std::map<std::string, bool> m_revealed;
    int m_mediaLandings = 0;
};

}  // namespace ostrel
