#pragma once

#include <QString>

#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"
#include "application/shared/typed_text.h"
#include "crypto/vault/vault_enums.h"

class QLabel;

namespace ostrel {

class PatternLock;
class PinPad;

// Reads a PIN (the PIN pad, 4 to 12 digits) or a pattern (the grid, at least 4 dots). With
// confirmation the code is entered twice and must match; a mismatch starts over. Answers
// the code; dismissing answers nothing.
class CodeEntrySheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kMismatch = QStringLiteral("Those did not match. Start again.");
    static constexpr int kMinLength = 4;

    CodeEntrySheet(crypto::MethodKind kind, bool confirm, QWidget* parent = nullptr);

    QString title() const;
    PinPad* pinPad() const { return m_pad; }
    PatternLock* patternLock() const { return m_pattern; }
    bool holdsFirstCode() const { return m_first.has_value(); }
    // What the pad or the grid reports.
    void take(const QString& code);

private:
    void refreshTitle();

    crypto::MethodKind m_kind;
    bool m_confirm;
    QString m_noun;
    std::optional<crypto::PasswordSecret> m_first;
    QLabel* m_title = nullptr;
    PinPad* m_pad = nullptr;
    PatternLock* m_pattern = nullptr;
};

QCoro::Task<std::optional<TypedCode>> showCodeEntrySheet(QWidget* anchor, crypto::MethodKind kind, bool confirm);

}  // namespace ostrel
