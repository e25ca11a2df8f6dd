#pragma once

#include <QString>

#include <optional>

#include "application/shared/sheet_host.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace ostrel {

// Names a folder and picks its icon: a title, the chosen icon beside the name field, the
// icon grid of the catalogue, "Cancel" and the action. Only a name with something besides
// blanks is taken; it is answered trimmed, with the chosen icon id ("folder" unless
// another is picked, or the initial id kept as it was).
class FolderSheet : public Sheet {
    Q_OBJECT

public:
    struct Result {
        QString icon;
        QString name;
        bool operator==(const Result&) const = default;
    };

    static inline const QString kNameLabel = QStringLiteral("Folder name");
    static inline const QString kIcon = QStringLiteral("Icon");
    static inline const QString kCancel = QStringLiteral("Cancel");

    FolderSheet(const QString& action, const QString& title, const QString& initialName, const QString& initialIcon,
                QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    const QString& icon() const { return m_icon; }
    // The cell of an icon id, or null.
    QPushButton* iconCell(const QString& id) const;
    void choose(const QString& id);
    // Answers the trimmed name and the icon; does nothing for a blank name.
    void confirm();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_name = nullptr;
    QWidget* m_preview = nullptr;
    std::vector<QPushButton*> m_cells;
    QString m_icon;
    bool m_focusName = false;
};

// Opens the sheet over `anchor` and completes with what was confirmed, or nothing.
QCoro::Task<std::optional<FolderSheet::Result>> showFolderSheet(QWidget* anchor, QString action, QString title,
                                                                 QString initialName = {}, QString initialIcon = {});

}  // namespace ostrel
