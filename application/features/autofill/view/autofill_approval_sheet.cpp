/*
 * Builds the whole dialog once, in the constructor, from the approval's texts: a heading, who
 * asks, a card with site, entry and field, a warning and two buttons. Nothing is updated later and
 * the approval is not kept, so another request needs another sheet. The buttons only report true
 * or false; the view that shows the sheet passes that on to the request.
 */
#include "application/features/autofill/view/autofill_approval_sheet.h"

#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr char32_t kPasswordIcon = 0xF042;

// Entry names, sites and requesters are not fixed texts, and by default QLabel renders what looks
// like HTML as rich text. As plain text, "<b>bank</b>" shows with its tags.
QLabel* label(const QString& text, const TextStyle& style, QWidget* parent, const QString& name = {}) {
    auto* shown = new QLabel(text, parent);
    shown->setTextFormat(Qt::PlainText);
    OstrelTypography::apply(shown, style);
    if (!name.isEmpty()) shown->setObjectName(name);
    return shown;
}

}  // namespace

AutofillApprovalSheet::AutofillApprovalSheet(const PendingApproval& approval, QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("autofillApproval"));
    setClosesOnClickBeside(false);
    const OstrelTheme& theme = OstrelTheme::current();
    const OstrelTypography& type = theme.text;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(MaterialIcons::icon(kPasswordIcon, Tone::Accent).pixmap(28, 28));
    head->addWidget(icon);
    head->addWidget(label(kTitle, type.titleLarge, this), 1);
    layout->addLayout(head);

    // kAsking begins with a space, so the requester's name goes in front as it is.
    QLabel* asking = label(QString::fromStdString(approval.requester()) + kAsking, type.bodyMedium, this);
    asking->setWordWrap(true);
    layout->addWidget(asking);

    auto* box = new QFrame(this);
    setRole(box, WidgetRole::Card);
    auto* rows = new QGridLayout(box);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setHorizontalSpacing(16);
    rows->setVerticalSpacing(8);
    // A text style, not a name: the three captions in the left column share it.
    const TextStyle name = type.bodySmall.withTone(Tone::Muted);
    rows->addWidget(label(kSite, name, box), 0, 0);
    // The warning below asks the user to check this value, so it stands out from the other rows in
    // a monospaced style.
    QLabel* site = label(QString::fromStdString(approval.origin()), OstrelTypography::mono(Tone::Text, 14, 700), box,
                         QStringLiteral("approvalSite"));
    site->setWordWrap(true);
    rows->addWidget(site, 0, 1);
    rows->addWidget(label(kEntry, name, box), 1, 0);
    rows->addWidget(label(QString::fromStdString(approval.entryName()), type.bodyMedium, box,
                          QStringLiteral("approvalEntry")),
                    1, 1);
    rows->addWidget(label(kField, name, box), 2, 0);
    rows->addWidget(label(QString::fromStdString(approval.fieldLabel()), type.bodyMedium, box,
                          QStringLiteral("approvalField")),
                    2, 1);
    // Spare width goes to the values; the caption column stays as narrow as its widest caption.
    rows->setColumnStretch(1, 1);
    layout->addWidget(box);

    QLabel* warning = label(kWarning, type.bodySmall.withTone(Tone::Muted), this);
    warning->setWordWrap(true);
    layout->addWidget(warning);

    auto* actions = new QHBoxLayout;
    // The stretch comes first and pushes both buttons to the right edge.
    actions->addStretch();
    auto* decline = new QPushButton(kDecline, this);
    decline->setAccessibleName(kDecline);
    setRole(decline, WidgetRole::TextButton);
    auto* fill = new QPushButton(kFillOnce, this);
    fill->setAccessibleName(kFillOnce);
    setRole(fill, WidgetRole::FilledButton);
    actions->addWidget(decline);
    actions->addWidget(fill);
    layout->addLayout(actions);

    // This is the sheet's own answer(), not the one of PendingApproval: it ends the sheet with a
    // value, while closing with Esc gives none, which the host counts as a decline.
    connect(decline, &QPushButton::clicked, this, [this] { answer(false); });
    connect(fill, &QPushButton::clicked, this, [this] { answer(true); });
}

}  // namespace ostrel
