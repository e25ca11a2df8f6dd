#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;

namespace ostrel {

// A one-line password field with a show/hide toggle at its end. It opens obscured every
// time it is created, owns no validation and never clears its text.
class ObscuredField : public QWidget {
    Q_OBJECT

public:
    static inline const QString kShow = QStringLiteral("Show");
    static inline const QString kHide = QStringLiteral("Hide");

    // `label` (shown above the field) and `hint` (inside it) may be empty.
    explicit ObscuredField(const QString& hint = {}, const QString& label = {}, bool autofocus = false,
                           QWidget* parent = nullptr);

    // The field itself, which holds the text.
    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    bool isObscured() const { return m_obscured; }
    // Flips between obscured and revealed; the text and the caret stay as they are.
    void toggle();

signals:
    // Enter in the field, with its text.
    void submitted(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshToggle();

    QLabel* m_label = nullptr;
    QLineEdit* m_edit = nullptr;
    QAction* m_toggle = nullptr;
    bool m_obscured = true;
    bool m_autofocus = false;
    bool m_shownOnce = false;
};

}  // namespace ostrel
