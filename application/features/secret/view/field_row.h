#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/secret/controller/field_chips.h"
#include "application/features/secret/controller/field_list.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class FieldComposer;

// The secret a media field attaches to: its id once stored (empty before), and how to
// store a new one first, which answers its id, or none when it could not be stored (the
// editor then says why).
struct MediaOwner {
    std::string secretId;
    std::function<QCoro::Task<std::optional<std::string>>()> store;
};

// Builds what a media field shows in the editor: the media control when it is wired in, a
// plain attachment row until then. It reports whether an attachment is confirmed.
using MediaSlotFactory = std::function<QWidget*(const MediaOwner& owner, const std::string& fieldId,
                                                const domain::SecretKeyType& type,
                                                std::function<void(bool confirmed)> onConfirmed, QWidget* parent)>;

// One field of the secret editor: its name (renamed in place), its value (edited, then
// confirmed or cancelled), the chips that switch its kind, and for secret inputs the
// generator. Every change to the list goes back to the editor through the callbacks.
class FieldRow : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> remove;
        std::function<void(const std::string& name)> rename;
        std::function<void(const domain::SecretKeyType&)> changeType;
        std::function<bool(const QString& name)> isTaken;
        std::function<void()> changed;
        std::function<void(FieldChip)> chipTapped;
        // Only for secret inputs: opens the generator; answers the value or none.
        std::function<void()> generate;
        // Stores a new secret before its first attachment; answers its id or none.
        std::function<QCoro::Task<std::optional<std::string>>()> storeSecret;
    };

    FieldRow(FieldList& list, std::string fieldId, std::optional<std::string> secretId, Callbacks callbacks,
             MediaSlotFactory mediaSlot, QWidget* parent = nullptr);

    const std::string& fieldId() const { return m_fieldId; }
    bool settled() const;
    bool renaming() const { return m_renaming; }
    // The editor's field changed (type, value, secret id): rebuild around it.
    void sync(std::optional<std::string> secretId, Callbacks callbacks);
    // The value text was replaced from outside (the generator).
    void setValue(const QString& value);
    // Gives the keyboard to the value: its text box while it is edited, else the row's
    // first control (a media field's own buttons). False when nothing here takes it.
    bool focusValue();

private:
    EditableField* field() const { return m_list.find(m_fieldId); }
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildValueArea();
    QWidget* buildChips();
    void startRename();
    void stopRename();
    void confirmValue();
    void cancelValue();
    // Stores the secret through `store` and remembers its id while the row lives.
    static QCoro::Task<std::optional<std::string>> storeFor(
        QPointer<FieldRow> row, std::function<QCoro::Task<std::optional<std::string>>()> store);

    FieldList& m_list;
    std::string m_fieldId;
    std::optional<std::string> m_secretId;
    Callbacks m_callbacks;
    MediaSlotFactory m_mediaSlot;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_valueArea;
    QPointer<QLineEdit> m_lineEdit;
    QPointer<QPlainTextEdit> m_textEdit;
    // The chip of the field's kind in the chip row, while the row shows one.
    QPointer<QWidget> m_selectedChip;
    QString m_renameText;
    QString m_snapshot;
    bool m_renaming = false;
    bool m_settledFlag = false;
    bool m_mediaConfirmed = false;
    std::optional<domain::KeyInput> m_lastInput;
};

}  // namespace ostrel
