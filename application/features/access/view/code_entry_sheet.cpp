/*
 * Builds a sheet that reads one code through a single input widget and hands it back as a shared
 * secret. The input widget's signal leads into take(), which either answers at once or, with
 * confirmation, runs a two-step exchange held in m_first. Whether m_first is set is the whole
 * state of that exchange, and refreshTitle() derives the heading from it, so it has to run after
 * each change of m_first.
 */
#include "application/features/access/view/code_entry_sheet.h"

#include <QLabel>
#include <QVBoxLayout>

#include "application/shared/pattern_lock.h"
#include "application/shared/pin_pad.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

CodeEntrySheet::CodeEntrySheet(crypto::MethodKind kind, bool confirm, QWidget* parent)
    : Sheet(parent),
      m_kind(kind),
      m_confirm(confirm),
      m_noun(kind == crypto::MethodKind::pin ? QStringLiteral("PIN") : QStringLiteral("pattern")) {
    setObjectName(QStringLiteral("codeEntrySheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    m_title = new QLabel(this);
    OstrelTypography::apply(m_title, OstrelTheme::current().text.titleLarge);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    // Only one of m_pad and m_pattern is ever created; the other stays null, which is why take()
    // tests m_pad before clearing it.
    if (kind == crypto::MethodKind::pin) {
        m_pad = new PinPad(kMinLength, 12, this);
        layout->addWidget(m_pad, 0, Qt::AlignHCenter);
        connect(m_pad, &PinPad::submitted, this, &CodeEntrySheet::take);
    } else {
        m_pattern = new PatternLock(kMinLength, 280, 500, this);
        layout->addWidget(m_pattern, 0, Qt::AlignHCenter);
        connect(m_pattern, &PatternLock::completed, this, &CodeEntrySheet::take);
    }
    refreshTitle();
}

QString CodeEntrySheet::title() const { return m_title->text(); }

void CodeEntrySheet::refreshTitle() {
    if (!m_confirm) {
        m_title->setText(QStringLiteral("Enter the ") + m_noun);
    } else {
        // The noun belongs to the second choice only: "Choose a new PIN" before the first entry,
        // plain "Enter it once more" after it.
        m_title->setText(m_first ? QStringLiteral("Enter it once more") : QStringLiteral("Choose a new ") + m_noun);
    }
    setAccessibleName(m_title->text());
}

void CodeEntrySheet::take(const QString& code) {
    // Entries under four are dropped silently, and so is whatever the input still reports after
    // the sheet has answered.
    if (code.size() < kMinLength || isAnswered()) return;
    crypto::PasswordSecret taken = typedSecretOf(code);
    if (!m_confirm) {
        answer(std::make_shared<const crypto::PasswordSecret>(std::move(taken)));
        return;
    }
    if (!m_first) {
        m_first.emplace(std::move(taken));
        if (m_pad) m_pad->clear();
        refreshTitle();
        return;
    }
    // With confirmation, 1234 then 1234 answers; 1234 then 1235 forgets both, so the next entry
    // counts as a first one again.
    if (m_first->text() != taken.text()) {
        m_first.reset();
        if (m_pad) m_pad->clear();
        refreshTitle();
        showSnack(this, kMismatch, 4000);
        return;
    }
    m_first.reset();
    answer(std::make_shared<const crypto::PasswordSecret>(std::move(taken)));
}

QCoro::Task<std::optional<TypedCode>> showCodeEntrySheet(QWidget* anchor, crypto::MethodKind kind, bool confirm) {
    return showSheet<TypedCode>(anchor, new CodeEntrySheet(kind, confirm));
}

}  // namespace ostrel
