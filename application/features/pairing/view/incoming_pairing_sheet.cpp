/*
 * Lays a title over the pairing view it is given and turns a close of the sheet into a back-out,
 * unless the run ended first.
 */
#include "application/features/pairing/view/incoming_pairing_sheet.h"

#include <QLabel>
#include <QVBoxLayout>

#include "application/theme/ostrel_theme.h"

namespace ostrel {

IncomingPairingSheet::IncomingPairingSheet(QWidget* pairingView, std::function<void()> backOut, QWidget* parent)
    : Sheet(parent) {
    setObjectName(QStringLiteral("incomingPairingSheet"));
    setClosesOnClickBeside(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(16);
    auto* title = new QLabel(kTitle);
    TextStyle style = OstrelTheme::current().text.titleLarge;
    style.size = kTitleSize;
    OstrelTypography::apply(title, style);
    column->addWidget(title);
    if (pairingView) column->addWidget(pairingView);
    connect(this, &Sheet::closed, this, [this, backOut = std::move(backOut)] {
        // Closing while the run is still going calls backOut; after runEnded there is nothing left
        // to cancel.
        if (!m_ended && backOut) backOut();
    });
}

void IncomingPairingSheet::runEnded() {
    // Set before dismiss(), because the closed handler reads it to decide whether to back out.
    m_ended = true;
    if (!isAnswered()) dismiss();
}

}  // namespace ostrel
