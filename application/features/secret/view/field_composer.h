#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "domain/keys/secret_key_type.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

// Where a field gets its name: typed freely, or picked among the catalogue's suggestions
// for what is typed. A name another field already has cannot be chosen, and a suggestion
// whose label is taken shows "Already used".
class FieldComposer : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const domain::SecretKeyType&)> picked;
        std::function<void(const QString&)> chosen;
        std::function<void()> closed;
        std::function<void(const QString&)> textChanged;
        std::function<bool(const QString&)> isTaken;
    };

    static inline const QString kHint = QStringLiteral("Field name \u2014 type or pick below");

    FieldComposer(const QString& initial, Callbacks callbacks, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    // Shows the suggestions for the current text again.
    void refresh();

private:
    void choose();

    Callbacks m_callbacks;
    QLineEdit* m_name = nullptr;
    QToolButton* m_confirm = nullptr;
    QLabel* m_taken = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
};

// The glyph shown beside a key type.
char32_t iconForType(const domain::SecretKeyType& type);

}  // namespace ostrel
