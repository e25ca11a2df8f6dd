#pragma once

#include <QString>

#include <memory>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/view/receive_review_texts.h"
#include "application/features/sharing/view/review_placement.h"
#include "application/features/sharing/view/review_rows.h"
#include "application/shared/sheet_host.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class SharingFlow;

// The review of what arrived, whatever brought it (a nearby device, a QR code, a share
// file): which secrets and folders to import (its rows), where to, optionally inside a new
// folder with an icon (its placement); then "Add" or "Discard".
//
// An import that fails, or adds nothing, does not close the sheet as if it had worked:
// while what arrived is still offered the sheet stays with the reason above its buttons;
// when the holder has let it go the sheet closes with the reason in a snack bar.
//
// Keys: Space ticks the current row, Enter adds (when it can), Esc discards.
class ReceiveReviewSheet : public Sheet, public ReceiveReviewTexts {
    Q_OBJECT

public:
    static constexpr int kBusyHeight = 280;
    // Of the window's height.
    static constexpr double kHeightShare = 0.9;

    explicit ReceiveReviewSheet(std::shared_ptr<SharingFlow> flow, QWidget* parent = nullptr);
    ~ReceiveReviewSheet() override;

    QPushButton* addButton() const { return m_add; }
    QPushButton* discardButton() const { return m_discard; }
    ReviewRows* rows() const { return m_rows; }
    ReviewPlacement& placement() const { return *m_placement; }
    // The busy text while reading or importing, else empty.
    QString busyText() const;
    // The reason the last import did not work, while it shows.
    QString error() const;

    QSize sizeHint() const override;
    int heightForWidth(int) const override { return sizeHint().height(); }

    // "Add": imports the selection; what happens then is the class comment's.
    QCoro::Task<void> add();
    QCoro::Task<void> discard();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    void refreshCounts();
    void pressAdd();
    void setError(const QString& text);
    QCoro::Task<void> loadFolders();

    std::shared_ptr<SharingFlow> m_flow;
    bool m_built = false;
    bool m_importing = false;
    bool m_finished = false;
    bool m_shownOnce = false;
    QString m_lastError;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_busy = nullptr;
    QLabel* m_busyNote = nullptr;
    QLabel* m_count = nullptr;
    ReviewRows* m_rows = nullptr;
    std::unique_ptr<ReviewPlacement> m_placement;
    QLabel* m_error = nullptr;
    QPushButton* m_discard = nullptr;
    QPushButton* m_add = nullptr;
};

// Opens the review sheet over `anchor`'s window; completes when it closes.
QCoro::Task<void> showReceiveReview(QWidget* anchor, std::shared_ptr<SharingFlow> flow);

}  // namespace ostrel
