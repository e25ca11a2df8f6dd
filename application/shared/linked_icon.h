#pragma once

#include <QWidget>

namespace ostrel {

// The link badge of a secret placed in several folders, with the tooltip
// "Linked into N folders".
class LinkedIcon : public QWidget {
    Q_OBJECT

public:
    LinkedIcon(int count, int size, QWidget* parent = nullptr);

    static QString tooltipFor(int count);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
