/*
 * Builds the stage with the QR code on its white box and a Cancel button. setPayload() renders the
 * text through qrImage() into the label, and shownImage() reads the picture back from that label.
 */
#include "application/features/pairing/view/show_qr_view.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/features/pairing/view/pairing_parts.h"
#include "application/features/pairing/view/qr_image.h"

namespace ostrel {

namespace {

// The white ground of the code, drawn at paint time: a QR reader needs dark on light in
// either theme.
class QrBox : public QWidget {
public:
    explicit QrBox(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(ShowQrView::kBoxMargin, ShowQrView::kBoxMargin, ShowQrView::kBoxMargin,
                                   ShowQrView::kBoxMargin);
        layout->addWidget(content);
        // With a 220 pixel code and a margin of 12, the box is 244 pixels square. The margin adds
        // white around the code even where the picture itself leaves little.
        setFixedSize(ShowQrView::kQrSide + 2 * ShowQrView::kBoxMargin, ShowQrView::kQrSide + 2 * ShowQrView::kBoxMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // The corner radius equals the margin, so the rounding stays clear of the code.
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

}  // namespace

ShowQrView::ShowQrView(std::function<void()> onCancel, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("showQrView"));
    QVBoxLayout* column = stageColumn(this);
    column->addWidget(stageTitle(kTitle));
    m_qr = new QLabel;
    m_qr->setAccessibleName(QStringLiteral("Pairing QR code"));
    m_qr->setFixedSize(kQrSide, kQrSide);
    column->addWidget(new QrBox(m_qr), 0, Qt::AlignHCenter);
    column->addWidget(waitingRow(kWaiting));
    QPushButton* cancel = cancelButton(this);
    // An empty callback is allowed; the button then does nothing.
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
}

void ShowQrView::setPayload(const QString& payload) {
    // An unchanged text is not encoded and drawn again.
    if (payload == m_payload) return;
    m_payload = payload;
    if (payload.isEmpty()) {
        // Clearing the label is what makes shownImage() return a null image.
        m_qr->clear();
    } else {
        // Rendered at exactly the label's fixed size, so the modules are not rescaled.
        m_qr->setPixmap(QPixmap::fromImage(qrImage(payload, kQrSide)));
    }
}

QImage ShowQrView::shownImage() const {
    return m_qr->pixmap().toImage();
}

}  // namespace ostrel
