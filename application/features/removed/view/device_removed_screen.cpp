/*
 * Builds a static notice page: a badge, a title, a body text and one button, stacked in a column
 * on a backdrop. The page keeps no state of its own beyond the shared lock. The button reports the
 * acknowledgement to that lock, and nothing here closes the screen or navigates.
 */
#include "application/features/removed/view/device_removed_screen.h"

#include "application/shared/centred_column.h"
#include "application/router/lock.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr char32_t kLinkOff = 0xE16F;

// The link-off icon on a soft `danger` disc.
class RemovedBadge : public QWidget {
public:
    explicit RemovedBadge(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(88, 88); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor danger = colors().danger;
        // Without this the default pen would also draw a thin outline around the disc.
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(danger, 0.12));
        painter.drawEllipse(rect());
        // The icon is centred in the 88-pixel badge: 22 + 44 + 22 = 88 both ways.
        MaterialIcons::paint(painter, QRectF(22, 22, 44, 44), kLinkOff, danger);
    }
};

}  // namespace

DeviceRemovedScreen::DeviceRemovedScreen(std::shared_ptr<Lock> lock, QWidget* parent)
    : QWidget(parent), m_lock(std::move(lock)) {
    setObjectName(QStringLiteral("deviceRemovedScreen"));
    const OstrelTypography& text = OstrelTheme::current().text;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new CentredColumn(380, 24);
    layout->addWidget(new OstrelBackdrop(page, this));
    QVBoxLayout* column = page->column();

    column->addWidget(new RemovedBadge, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(styledLabel(kTitle, text.headlineSmall));
    column->addSpacing(12);
    // A local copy, so the looser line height stays with this label and the theme's own style is
    // unchanged.
    TextStyle body = text.bodyMedium.withTone(Tone::Muted);
    body.lineHeight = 1.5;
    column->addWidget(styledLabel(kBody, body));
    column->addSpacing(32);
    auto* ok = new QPushButton(kOk);
    setRole(ok, WidgetRole::FilledButton);
    // The lock is used unchecked, so it must not be null. With `this` as context, the connection
    // ends with the screen.
    connect(ok, &QPushButton::clicked, this, [this] { m_lock->acknowledgeRemoval(); });
    column->addWidget(ok);
}

}  // namespace ostrel
