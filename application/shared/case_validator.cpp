/*
 * Uses validation as an editing hook: the text is rewritten in place by the formatter for the
 * mode, and no input is refused.
 */
#include "application/shared/case_validator.h"

#include "application/shared/case_formatters.h"

namespace ostrel {

CaseValidator::CaseValidator(Mode mode, QObject* parent) : QValidator(parent), m_mode(mode) {}

QValidator::State CaseValidator::validate(QString& input, int& position) const {
    TextEditingValue value;
    value.text = input;
    value.selectionBase = position;
    value.selectionExtent = position;
    const TextEditingValue shown = m_mode == Mode::Title ? TitleCaseFormatter::formatEditUpdate({}, value)
                                                         : SentenceCaseFormatter::formatEditUpdate({}, value);
    input = shown.text;
    // The formatters hand the caret back unchanged; the bound keeps it from passing the end of the
    // text.
    position = qMin(shown.selectionExtent, static_cast<int>(input.size()));
    return Acceptable;
}

}  // namespace ostrel
