#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QWidget>

namespace ostrel::test {

// What a widget was asked to repaint from its making on, in its own coordinates.
class PaintedRegion : public QObject {
public:
    explicit PaintedRegion(QWidget* watched) : m_watched(watched) { watched->installEventFilter(this); }
    ~PaintedRegion() override {
        if (m_watched) m_watched->removeEventFilter(this);
    }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QPointer<QWidget> m_watched;
};

}  // namespace ostrel::test
