#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;

namespace ostrel {

// The colour of the icon on an avatar filled with `fill`: black on a light fill (relative
// luminance above 0.5), white otherwise; none without a fill (the accent is used then).
std::optional<QColor> avatarIconColor(const std::optional<QColor>& fill);

// A small spinning accent ring: work in progress.
class BusyRing : public QWidget {
    Q_OBJECT

public:
    explicit BusyRing(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_angle = 0;
};

// A profile's circle: its icon on its colour, or the accent on the soft accent fill.
class ProfileAvatar : public QWidget {
    Q_OBJECT

public:
    ProfileAvatar(QString iconId, QString colorValue, int radius = 22, QWidget* parent = nullptr);
    void set(QString iconId, QString colorValue);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconId;
    QString m_color;
};

// Every profile icon as a circle, wrapped into rows; the current one on the accent.
class IconPicker : public QWidget {
    Q_OBJECT

public:
    explicit IconPicker(QString current, QWidget* parent = nullptr);
    const QString& current() const { return m_current; }
    void choose(const QString& id);
    QPushButton* cell(const QString& id) const;

signals:
    void chosen(const QString& id);

private:
    QString m_current;
    std::vector<QPushButton*> m_cells;
};

}  // namespace ostrel
