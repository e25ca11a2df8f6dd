#pragma once

#include <QString>
#include <QTreeWidget>

#include <map>

#include "application/features/sharing/view/review_selection.h"
#include "link/share/share_payload.h"

namespace ostrel {

// The rows of what arrived, nested as the payload nests its folders and secrets, each
// with a tick; what is ticked is the selection the import takes. The rows keep the
// payload alive while they show it.
class ReviewRows : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int kIndent = 14;

    explicit ReviewRows(QWidget* parent = nullptr);

    // Shows the payload with its default selection ticked.
    void showPayload(link::SharedPayload payload);
    const link::SharedPayload& payload() const { return m_payload; }
    // The row of a node of the payload, by its path of names from the top ("A/B").
    QTreeWidgetItem* row(const QString& path) const;
    const ReviewSelection& selection() const { return m_selection; }
    // "3 of 5 selected".
    QString countLine() const;
    // "Select All" and "Deselect All".
    void tickAll();
    void untickAll();

signals:
    // After every change of the selection.
    void ticksChanged();

private:
    void addRows(QTreeWidgetItem* parent, const link::ShareNode& node, const QString& path);
    void refreshChecks();

    link::SharedPayload m_payload;
    ReviewSelection m_selection;
    bool m_filling = false;
    std::map<QTreeWidgetItem*, const link::ShareNode*> m_nodes;
    std::map<QString, QTreeWidgetItem*> m_paths;
};

}  // namespace ostrel
