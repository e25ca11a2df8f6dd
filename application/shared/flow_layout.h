#pragma once

#include <QLayout>
#include <QList>

namespace ostrel {

// Lays items out in rows that wrap at the available width, each row centred (or started at
// the left edge), with fixed gaps between items and between rows.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int itemSpacing, int lineSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A column may offer more than the widget's maximum width: wrap at what it will take.
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    // Rows start at the left edge instead of being centred.
    void setLeftAligned(bool left) { m_leftAligned = left; }

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_itemSpacing;
    int m_lineSpacing;
    bool m_leftAligned = false;
};

}  // namespace ostrel
