#pragma once

#include <QString>

#include "application/shared/sheet_host.h"

class QLineEdit;

namespace ostrel {

// The chooser behind the vault screens' "+": answers the node type to create
// (crypto::NodeType as an int).
class AddSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kFolderLine = QStringLiteral("Group secrets, and nest as deep as you like");
    static inline const QString kSecretLine = QStringLiteral("A title and any number of key/value pairs");
    explicit AddSheet(QWidget* parent = nullptr);
};

// The name of a new folder: answers the name trimmed, or nothing.
class NewFolderSheet : public Sheet {
    Q_OBJECT

public:
    explicit NewFolderSheet(QWidget* parent = nullptr);
    QLineEdit* nameField() const { return m_name; }

private:
    QLineEdit* m_name = nullptr;
};

}  // namespace ostrel
