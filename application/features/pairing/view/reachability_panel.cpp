/*
 * Shows the Wi-Fi and Bluetooth parts of a ReachabilityRecord as two rows. The panel shares
 * ownership of the Reachability holder, and its changed signal runs follow(), which hands each row
 * an optional bool. The row turns that into status text and label tones, and paints its icon and
 * dot itself. The hotspot and wifiDirect fields are not shown.
 */
#include "application/features/pairing/view/reachability_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "application/features/pairing/view/pairing_parts.h"
#include "application/features/pairing/view/reachability.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

// One radio: its icon, its name, a dot and the status; the colours are read from the
// theme when painted, so a theme switch recolours them.
class ReachabilityPanel::Row : public QWidget {
public:
    Row(char32_t icon, const QString& name) : m_icon(icon) {
        auto* layout = new QHBoxLayout(this);
        // The left margin keeps the name clear of the icon, which is painted and not part of the
        // layout: 20 pixels of icon, then a gap of 8.
        layout->setContentsMargins(28, 4, 0, 4);
        layout->setSpacing(10);
        m_name = new QLabel(name);
        m_name->setAccessibleName(name);
        layout->addWidget(m_name, 1);
        m_status = new QLabel(ReachabilityPanel::kChecking);
        m_status->setAccessibleName(name + QStringLiteral(" status"));
        layout->addWidget(m_status);
        setMinimumHeight(32);
        show(std::nullopt);
    }

    // No value means still checking. That and false both give `on` = false and the muted tone, so
    // only the text tells them apart. The name hides QWidget::show() inside Row; a row becomes
    // visible together with its parent.
    void show(std::optional<bool> available) {
        m_available = available;
        const OstrelTypography& type = OstrelTheme::current().text;
        const bool on = available.value_or(false);
        OstrelTypography::apply(m_name, type.bodyMedium.withTone(on ? Tone::Text : Tone::Muted));
        OstrelTypography::apply(m_status, type.bodySmall.withTone(on ? Tone::Success : Tone::Muted));
        m_status->setText(!available ? ReachabilityPanel::kChecking
                                     : (*available ? ReachabilityPanel::kAvailable : ReachabilityPanel::kUnavailable));
        // The icon and dot are painted by the row and not by its labels, so a new state needs a
        // repaint of the row too.
        update();
    }
    QString status() const { return m_status->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const OstrelColors& c = colors();
        const QColor tone = m_available.value_or(false) ? c.success : c.textMuted;
        // Centred vertically: at the minimum height of 32 the icon starts at y = 6.
        MaterialIcons::paint(painter, QRectF(0, (height() - 20) / 2.0, 20, 20), m_icon, tone);
        // The dot sits just before the status.
        const QRect status = m_status->geometry();
        painter.setPen(Qt::NoPen);
        painter.setBrush(tone);
        // The dot covers 11.5 to 4.5 pixels left of the status label. Using the label's geometry
        // at paint time lets it move along when a longer or shorter status shifts that edge.
        painter.drawEllipse(QPointF(status.left() - 8, status.center().y() + 1), 3.5, 3.5);
    }

private:
    char32_t m_icon;
    QLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
    std::optional<bool> m_available;
};

ReachabilityPanel::ReachabilityPanel(std::shared_ptr<Reachability> reachability, QWidget* parent)
    : QWidget(parent), m_reachability(std::move(reachability)) {
    setObjectName(QStringLiteral("reachabilityPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto* heading = new QLabel(kHeading);
    TextStyle style = OstrelTheme::current().text.labelSmall.withTone(Tone::Muted);
    style.letterSpacing = 0.8;
    OstrelTypography::apply(heading, style);
    column->addWidget(heading);
    m_wifi = new Row(PairingGlyphs::kWifi, kWifi);
    m_bluetooth = new Row(PairingGlyphs::kBluetooth, kBluetooth);
    column->addWidget(m_wifi);
    column->addWidget(m_bluetooth);
    // Without a holder both rows stay at kChecking.
    if (m_reachability) {
        connect(m_reachability.get(), &Reachability::changed, this, &ReachabilityPanel::follow);
        // The holder may have reported before this panel existed, and it signals only when its
        // record differs, so the current state is fetched once here.
        follow();
    }
}

ReachabilityPanel::~ReachabilityPanel() = default;

void ReachabilityPanel::follow() {
    const std::optional<ReachabilityRecord>& state = m_reachability->state();
    m_wifi->show(state ? std::optional<bool>(state->wifiLan) : std::nullopt);
    m_bluetooth->show(state ? std::optional<bool>(state->bluetooth) : std::nullopt);
}

QString ReachabilityPanel::wifiStatus() const {
    return m_wifi->status();
}

QString ReachabilityPanel::bluetoothStatus() const {
    return m_bluetooth->status();
}

}  // namespace ostrel
