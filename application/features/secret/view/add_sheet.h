#pragma once

#include <QString>

#include "application/shared/sheet_host.h"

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

}  // namespace ostrel
