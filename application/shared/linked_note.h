#pragma once

#include <QStringList>
#include <QWidget>

namespace ostrel {

// The card listing every folder path of a secret linked into several folders: a
// "Linked Secret" header with the link badge, then one chip per path in text order.
// With fewer than two paths it shows nothing and takes no space.
class LinkedNote : public QWidget {
    Q_OBJECT

public:
    static inline const QString kHeader = QStringLiteral("Linked Secret");

    explicit LinkedNote(const QStringList& paths, QWidget* parent = nullptr);

    // The paths as shown, sorted.
    QStringList shownPaths() const { return m_sorted; }

    // As wide as one line of chips allows within the maximum width, as tall as the
    // wrapped lines are at that width.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_sorted;
};

}  // namespace ostrel
