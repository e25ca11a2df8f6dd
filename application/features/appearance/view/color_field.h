#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "application/features/appearance/controller/color_swatches.h"

class QPainter;
class QRectF;

namespace ostrel {

class Settings;

// Fills `area` with the grey checkerboard that shows through translucent colours: light
// grey, with 7 by 7 darker squares where column plus row is even. The caller clips.
void paintCheckerboard(QPainter& painter, const QRectF& area);

// One 44 by 44 round swatch of a colour field; a button whose accessible name is its
// label and which is checked when selected.
class ColorSwatchButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ColorSwatchButton(ColorSwatch swatch, QWidget* parent = nullptr);
    const ColorSwatch& swatch() const { return m_swatch; }
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorSwatch m_swatch;
};

// The row of swatches for one named colour slot: the slot's options, its recent colours
// and "Pick a colour", which opens the colour picker. A value chosen in the picker goes
// to the front of the slot's recent colours before the change callback gets it; a recent
// swatch tapped leaves the recents as they are. The owner sets the new value once the
// change is stored.
class ColorField : public QWidget {
    Q_OBJECT

public:
    using OnChange = std::function<void(const QString& value)>;

    // `settings` gives the recent colours and records the picked ones; without it the
    // field shows no recents and records nothing.
    ColorField(QString slot, QString value, OnChange onChange, std::vector<ColorOption> options,
               std::shared_ptr<Settings> settings, QWidget* parent = nullptr);

    // The stored setting the field is for ("accent"): its recent colours are kept under it.
    // A screen reader hears the field's accessible name, which the owner gives in words.
    const QString& slot() const { return m_slot; }
    const QString& value() const { return m_value; }
    void setValue(const QString& value);
    // The swatches shown, in order.
    std::vector<ColorSwatchButton*> swatchButtons() const;

private:
    void rebuild();
    void pick();

    QString m_slot;
    QString m_value;
    OnChange m_onChange;
    std::vector<ColorOption> m_options;
    std::shared_ptr<Settings> m_settings;
    QWidget* m_flowHost = nullptr;
};

}  // namespace ostrel
