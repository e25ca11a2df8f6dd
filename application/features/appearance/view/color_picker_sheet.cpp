/*
 * Lets the user choose a preset accent or mix a colour with four sliders. The sheet keeps hue,
 * saturation, brightness and opacity as separate numbers. Each slider writes its own number and
 * calls refresh(), which recolours the slider tracks and updates the hex text and the preview. A
 * preset answers at once with its id, while the confirm button answers with the mixed colour as
 * text, so the caller must accept both forms. The sliders are painted by hand and therefore bring
 * their own keyboard, mouse and accessibility handling.
 */
#include "application/features/appearance/view/color_picker_sheet.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "application/features/appearance/view/color_field.h"
#include "application/shared/flow_layout.h"
#include "application/theme/color_value.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/theme_accents.h"

namespace ostrel {

namespace {

constexpr double kTrackHeight = 14;
// Also the inset of the track at both ends, so the thumb stays inside the widget at the lowest and
// highest value.
constexpr double kThumbRadius = 9;

// One preset accent: a 34 by 34 circle with an edge.
class AccentDot : public QAbstractButton {
public:
    AccentDot(const ThemeAccent& accent, QWidget* parent) : QAbstractButton(parent), m_color(accent.color) {
        setFixedSize(34, 34);
        setAccessibleName(accent.label);
        setToolTip(accent.label);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colors().border, 1));
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    QColor m_color;
};

// The working colour over the checkerboard, in a rounded box.
class ColourPreview : public QWidget {
public:
    // Keeps a function instead of a colour and calls it on each paint, so the preview cannot hold
    // an outdated colour; the sheet only has to call update().
    explicit ColourPreview(std::function<QColor()> colour, QWidget* parent)
        : QWidget(parent), m_colour(std::move(colour)) {
        setFixedHeight(48);
        setAccessibleName(ColorPickerSheet::kCustom);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setClipPath(box);
        paintCheckerboard(p, QRectF(rect()));
        p.fillPath(box, m_colour());
        // The clip keeps the squares out of the rounded corners. It is lifted before the border,
        // whose pen is centred on the path and would lose its outer half.
        p.setClipping(false);
        p.setPen(QPen(colors().border, 1));
        p.drawPath(box);
    }

private:
    std::function<QColor()> m_colour;
};

QColor opaque(QColor colour) {
    colour.setAlphaF(1);
    return colour;
}

}  // namespace

namespace {

// A channel is read out as a slider with its value, and an assistive tool may set it.
class ChannelSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ChannelSliderAccessible(ChannelSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // Announces the value interface, which the base class does not offer for this widget. The
    // static_cast before the conversion to void* matters: with two base classes the value part has
    // its own address.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // Three significant digits: a hue of 212.4 is read as "212" and a saturation of 0.456 as
        // "0.456".
        if (t == QAccessible::Value) return QString::number(slider()->value(), 'g', 3);
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->value(); }
    // Uses the slider's own setter, so a value from an assistive tool is clamped and reported
    // through moved() like one from the mouse.
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toDouble()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return 0.0; }
    // The same hundredth of the range that one arrow key press moves.
    QVariant minimumStepSize() const override { return slider()->maximum() / 100; }

private:
    ChannelSlider* slider() const { return static_cast<ChannelSlider*>(widget()); }
};

// Qt offers objects of all kinds to an installed factory, also under the names of their base
// classes. Null for anything but an exact ChannelSlider lets Qt go on looking.
QAccessibleInterface* channelSliderFactory(const QString& className, QObject* object) {
    auto* slider = qobject_cast<ChannelSlider*>(object);
    if (!slider || className != QLatin1String(ChannelSlider::staticMetaObject.className())) return nullptr;
    return new ChannelSliderAccessible(slider);
}

}  // namespace

ChannelSlider::ChannelSlider(const QString& name, double maximum, QWidget* parent)
    : QWidget(parent), m_maximum(maximum) {
    // A static local runs its initialiser once, so the first slider installs the factory for the
    // whole process and later ones do not add it again.
    static const bool readable = [] {
        QAccessible::installFactory(channelSliderFactory);
        return true;
    }();
    (void)readable;
    setAccessibleName(name);
    setMinimumHeight(24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Arrow keys move a hundredth of the range and the page keys a tenth: 3.6 and 36 for hue. Steps
// past an end are clamped by setValue(). Other keys go to the base class, so that keys such as
// Escape can still reach the parent.
void ChannelSlider::keyPressEvent(QKeyEvent* event) {
    const double step = m_maximum / 100;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down: setValue(m_value - step); break;
        case Qt::Key_Right:
        case Qt::Key_Up: setValue(m_value + step); break;
        case Qt::Key_PageDown: setValue(m_value - 10 * step); break;
        case Qt::Key_PageUp: setValue(m_value + 10 * step); break;
        case Qt::Key_Home: setValue(0); break;
        case Qt::Key_End: setValue(m_maximum); break;
        default: return QWidget::keyPressEvent(event);
    }
    event->accept();
}

// The one way in for keys, mouse, assistive tools and code. It clamps before comparing, so pushing
// against an end emits nothing, and it stores before emitting, so a listener reading value() gets
// the new number.
void ChannelSlider::setValue(double value) {
    value = std::clamp(value, 0.0, m_maximum);
    if (value == m_value) return;
    m_value = value;
    update();
    emit moved(value);
}

void ChannelSlider::setGradient(QGradientStops stops, bool checkerboard) {
    m_stops = std::move(stops);
    m_checkerboard = checkerboard;
    update();
}

void ChannelSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With a widget 300 wide and 24 high the track runs from x = 9 to 291 and is 14 high, starting
    // at y = 5.
    const QRectF track(kThumbRadius, (height() - kTrackHeight) / 2, width() - 2 * kThumbRadius, kTrackHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
    if (m_checkerboard) {
        p.save();
        p.setClipPath(rounded);
        paintCheckerboard(p, track);
        p.restore();
    }
    // The gradient spans exactly the track, so the colour under the thumb is the one its value
    // stands for.
    QLinearGradient gradient(track.topLeft(), track.topRight());
    gradient.setStops(m_stops);
    p.fillPath(rounded, gradient);
    const double shown = std::clamp(m_value, 0.0, m_maximum);
    // A value of 0.25 out of 1 on a track 282 wide puts the thumb at 9 + 70.5 = 79.5. A maximum of
    // 0 would divide by zero, so the thumb then rests at the left.
    const QPointF centre(track.left() + track.width() * (m_maximum > 0 ? shown / m_maximum : 0), height() / 2.0);
    // The thumb shows the keyboard's ring while the slider has it.
    p.setPen(hasFocus() ? QPen(colors().focus, 2) : QPen(QColor(0, 0, 0, 60), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(centre, kThumbRadius, kThumbRadius);
}

void ChannelSlider::mousePressEvent(QMouseEvent* event) { setFromX(event->position().x()); }

void ChannelSlider::mouseMoveEvent(QMouseEvent* event) {
    // Move events carry the held buttons in buttons(); button() is empty for them.
    if (event->buttons() & Qt::LeftButton) setFromX(event->position().x());
}

// The reverse of the thumb position in paintEvent(): on a slider 300 wide, x = 150 gives 141 / 282
// = 0.5, a hue of 180. The lower bound of 1 avoids dividing by zero in a very narrow widget, and a
// drag beyond the track is clamped by setValue().
void ChannelSlider::setFromX(double x) {
    const double width = std::max(1.0, this->width() - 2 * kThumbRadius);
    setValue((x - kThumbRadius) / width * m_maximum);
}

ColorPickerSheet::ColorPickerSheet(const QString& value, QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("colorPicker"));
    const OstrelTheme& theme = OstrelTheme::current();
    // Text that is not a colour starts the sheet on kFallback instead of failing.
    const QColor start = colorFromValue(value).value_or(QColor::fromRgba(kFallback)).toHsv();
    // Qt gives greys a hue of -1, which becomes 0 here. Keeping the channels apart from then on
    // means that dragging saturation or brightness to 0 and back does not lose the hue, as a round
    // trip through RGB would.
    m_hue = std::max(0.0, static_cast<double>(start.hsvHueF())) * 360;
    m_saturation = start.hsvSaturationF();
    m_brightness = start.valueF();
    m_alpha = start.alphaF();

    QVBoxLayout* layout = titledColumn(kTitle);

    auto* accents = new QWidget(this);
    auto* flow = new FlowLayout(accents, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const ThemeAccent& accent : ThemeAccents::all()) {
        auto* dot = new AccentDot(accent, accents);
        flow->addWidget(dot);
        const QString id = accent.id;
        // Answers with the accent's id, not its colour; the sliders play no part.
        connect(dot, &QAbstractButton::clicked, this, [this, id] { answer(id); });
    }
    layout->addWidget(accents);

    auto* custom = new QLabel(kCustom, this);
    OstrelTypography::apply(custom, theme.text.titleSmall);
    layout->addWidget(custom);
    m_preview = new ColourPreview([this] { return working(); }, this);
    layout->addWidget(m_preview);

    auto addSlider = [&](const QString& name, double maximum, double start) {
        auto* label = new QLabel(name, this);
        OstrelTypography::apply(label, theme.text.labelMedium.withTone(Tone::Muted));
        layout->addWidget(label);
        auto* slider = new ChannelSlider(name, maximum, this);
        // Set before moved() is connected, so no refresh() runs while later sliders and the hex
        // label do not exist yet.
        slider->setValue(start);
        layout->addWidget(slider);
        return slider;
    };
    m_hueSlider = addSlider(kHue, 360, m_hue);
    m_saturationSlider = addSlider(kSaturation, 1, m_saturation);
    m_brightnessSlider = addSlider(kBrightness, 1, m_brightness);
    m_opacitySlider = addSlider(kOpacity, 1, m_alpha);
    connect(m_hueSlider, &ChannelSlider::moved, this, [this](double v) { m_hue = v; refresh(); });
    connect(m_saturationSlider, &ChannelSlider::moved, this, [this](double v) { m_saturation = v; refresh(); });
    connect(m_brightnessSlider, &ChannelSlider::moved, this, [this](double v) { m_brightness = v; refresh(); });
    connect(m_opacitySlider, &ChannelSlider::moved, this, [this](double v) { m_alpha = v; refresh(); });

    m_hex = new QLabel(this);
    m_hex->setObjectName(QStringLiteral("hex"));
    OstrelTypography::apply(m_hex, theme.text.bodySmall.withTone(Tone::Muted));
    layout->addWidget(m_hex);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(kCancel, this);
    setRole(cancel, WidgetRole::TextButton);
    auto* use = new QPushButton(kUse, this);
    setRole(use, WidgetRole::FilledButton);
    actions->addWidget(cancel);
    actions->addWidget(use);
    layout->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);
    connect(use, &QPushButton::clicked, this, [this] { answer(workingText()); });
    // The first refresh has to wait until here because it uses all four sliders, the hex label and
    // the preview.
    refresh();
}

QColor ColorPickerSheet::working() const {
    // Hue 360 is held at 359.999, so the fraction passed on stays just below 1, a full turn.
    return QColor::fromHsvF(static_cast<float>(std::min(m_hue, 359.999) / 360), static_cast<float>(m_saturation),
                            static_cast<float>(m_brightness), static_cast<float>(m_alpha));
}

QString ColorPickerSheet::workingText() const { return hexFromColor(working().toRgb()); }

// Compares with the accessible name, which the constructor sets to the label text, such as kHue.
// An unknown name gives null.
ChannelSlider* ColorPickerSheet::slider(const QString& name) const {
    for (ChannelSlider* slider : {m_hueSlider, m_saturationSlider, m_brightnessSlider, m_opacitySlider})
        if (slider->accessibleName() == name) return slider;
    return nullptr;
}

// Recomputes everything that depends on the working colour. It sets gradients but no slider
// values, so it does not set off moved() and call itself again.
void ColorPickerSheet::refresh() {
    QGradientStops hues;
    const QColor spectrum[] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, Qt::magenta, Qt::red};
    // Seven stops a sixth apart, 60 degrees each: yellow lies at 1/6, green at 2/6. Red stands at
    // both ends because the hue circle closes.
    for (int i = 0; i < 7; ++i) hues.append({i / 6.0, spectrum[i]});
    m_hueSlider->setGradient(hues, false);
    const float hue = static_cast<float>(std::min(m_hue, 359.999) / 360);
    // Runs from grey to the full hue at the current brightness, so the track previews what a drag
    // would give; at brightness 0 it is black throughout.
    m_saturationSlider->setGradient(
        {{0, QColor::fromHsvF(hue, 0, static_cast<float>(m_brightness))},
         {1, QColor::fromHsvF(hue, 1, static_cast<float>(m_brightness))}},
        false);
    m_brightnessSlider->setGradient(
        {{0, Qt::black}, {1, QColor::fromHsvF(hue, static_cast<float>(m_saturation), 1)}}, false);
    // The clear end has the same colour as the solid end and differs only in alpha, so the track
    // shows the colour fading out over the checkerboard.
    QColor clear = opaque(working());
    clear.setAlphaF(0);
    m_opacitySlider->setGradient({{0, clear}, {1, opaque(working())}}, true);
    m_hex->setText(workingText());
    m_preview->update();
}

// Completes with an accent id or the mixed colour's text; ColorField::pick() takes an empty result
// as no choice made.
QCoro::Task<std::optional<QString>> showColorPicker(QWidget* anchor, QString value) {
    return showSheet<QString>(anchor, new ColorPickerSheet(value));
}

}  // namespace ostrel
