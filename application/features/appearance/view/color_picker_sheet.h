#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"

class QLabel;

namespace ostrel {

// A track of one colour channel: a rounded gradient with a white round thumb. Dragging or
// clicking moves the value within its range.
class ChannelSlider : public QWidget {
    Q_OBJECT

public:
    ChannelSlider(const QString& name, double maximum, QWidget* parent = nullptr);

    double value() const { return m_value; }
    double maximum() const { return m_maximum; }
    // Clamped into 0..maximum; emits moved when it changes.
    void setValue(double value);
    // What the track shows (stops over 0..1) and whether a checkerboard lies under it.
    void setGradient(QGradientStops stops, bool checkerboard);
    QSize sizeHint() const override { return {240, 24}; }

signals:
    void moved(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Left and Right move by a hundredth of the range (Page Up and Down by a tenth), Home
    // and End go to the ends.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setFromX(double x);

    double m_maximum;
    double m_value = 0;
    QGradientStops m_stops;
    bool m_checkerboard = false;
};

// The "Pick a colour" sheet: the 16 accents, and a custom colour made with hue,
// saturation, brightness and opacity. Answers an accent id or "#AARRGGBB".
class ColorPickerSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Pick a colour");
    static inline const QString kCustom = QStringLiteral("Custom");
    static inline const QString kHue = QStringLiteral("Hue");
    static inline const QString kSaturation = QStringLiteral("Saturation");
    static inline const QString kBrightness = QStringLiteral("Brightness");
    static inline const QString kOpacity = QStringLiteral("Opacity");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kUse = QStringLiteral("Use colour");
    // Where the working colour starts when the value does not read as a colour.
    static constexpr QRgb kFallback = 0xFFFF7A1A;

    explicit ColorPickerSheet(const QString& value, QWidget* parent = nullptr);

    // The working colour, and the text "Use colour" would answer.
    QColor working() const;
    QString workingText() const;
    ChannelSlider* slider(const QString& name) const;

private:
    void refresh();

    double m_hue = 0, m_saturation = 0, m_brightness = 0, m_alpha = 1;
    ChannelSlider* m_hueSlider = nullptr;
    ChannelSlider* m_saturationSlider = nullptr;
    ChannelSlider* m_brightnessSlider = nullptr;
    ChannelSlider* m_opacitySlider = nullptr;
    QWidget* m_preview = nullptr;
    QLabel* m_hex = nullptr;
};

// Opens the picker over `anchor`; completes with the chosen value, or nothing when it
// was cancelled or dismissed.
QCoro::Task<std::optional<QString>> showColorPicker(QWidget* anchor, QString value);

}  // namespace ostrel
