/*
 * Builds the yes-or-no question shown before a device is added, with the wording and button label
 * depending on whether an existing device would be replaced. The answer leaves through the two
 * callbacks handed to the constructor; the view keeps no pairing state and does not close itself.
 */
#include "application/features/pairing/view/confirm_add_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/features/pairing/view/pairing_parts.h"
#include "application/shared/centred_column.h"
#include "application/shared/glyph_view.h"

namespace ostrel {

QString ConfirmAddView::titleFor(const std::optional<QString>& peerName) {
    return QStringLiteral("Add ") + peerName.value_or(QStringLiteral("this device")) + QStringLiteral("?");
}

// The replaced name appears twice, so the user reads both which device matches and which one goes.
// With no peer name and "Old PC" replaced, it begins "This device is the same computer as Old PC".
QString ConfirmAddView::replaceWarningFor(const std::optional<QString>& peerName, const QString& replaced) {
    return peerName.value_or(QStringLiteral("This device")) + QStringLiteral(" is the same computer as ") + replaced +
           QStringLiteral(", which is already in your account. Adding it removes ") + replaced +
           QStringLiteral(" from the account, and that copy of the vault erases itself.");
}

ConfirmAddView::ConfirmAddView(const std::optional<QString>& peerName, const std::optional<QString>& replaces,
                               std::function<void()> onAdd, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("confirmAddView"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(new GlyphView(PairingGlyphs::kDevices, Tone::Accent, 56), 0, Qt::AlignHCenter);
    column->addWidget(stageTitle(titleFor(peerName)));
    column->addWidget(stageText(kText));
    if (replaces) column->addWidget(new PairingNotice(PairingGlyphs::kWarning, replaceWarningFor(peerName, *replaces)));
    // The same test that adds the warning picks the label, so the button never says "Replace and
    // add" without the warning above it.
    const QString label = replaces ? kReplace : kAdd;
    QPushButton* add = filledButton(label);
    add->setAccessibleName(label);
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, [this, onAdd = std::move(onAdd), add] {
        // One confirmation per question: a second click would confirm a link twice.
        add->setEnabled(false);
        // Nothing here enables the button again, so asking once more takes a new view.
        if (onAdd) onAdd();
    });
    column->addWidget(add);
    QPushButton* cancel = cancelButton(this);
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
}

}  // namespace ostrel
