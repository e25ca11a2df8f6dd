#pragma once

#include <QValidator>

namespace ostrel {

// Applies a case formatter to a line edit as the user types. The caret stays at the
// offset it had, also when upper-casing lengthens the text.
class CaseValidator : public QValidator {
    Q_OBJECT

public:
    enum class Mode { Title, Sentence };

    explicit CaseValidator(Mode mode, QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;

private:
    Mode m_mode;
};

}  // namespace ostrel
