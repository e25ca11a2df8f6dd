#pragma once

#include <QAbstractButton>

namespace ostrel {

// An on/off switch drawn from the theme: a rounded track with a round knob, the accent
// when on. The owner usually shows the stored value: see `setShown`.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
