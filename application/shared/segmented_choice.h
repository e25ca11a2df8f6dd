#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <vector>

namespace ostrel {

// A single choice of a few segments side by side, each an icon with an optional label and
// no check mark; the current one is filled with the soft accent. A tap reports the
// segment's value; the owner sets the current value once the choice is stored.
class SegmentedChoice : public QWidget {
    Q_OBJECT

public:
    struct Segment {
        QString value;
        // Shown beside the icon; the accessible name when there is no label.
        QString label;
        char32_t icon = 0;
        // The accessible name when the label is empty.
        QString name;
    };

    SegmentedChoice(std::vector<Segment> segments, QString current, QWidget* parent = nullptr);

    const QString& current() const { return m_current; }
    void setCurrent(const QString& value);
    // The segment's button (by value), or null.
    QAbstractButton* segment(const QString& value) const;

signals:
    void chosen(const QString& value);

private:
    // Each segment's checked state follows the current value, for assistive tools.
    void showChecked();

    std::vector<Segment> m_segments;
    std::vector<QAbstractButton*> m_buttons;
    QString m_current;
};

}  // namespace ostrel
