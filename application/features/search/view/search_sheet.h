#pragma once

#include <QPointer>
#include <QString>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace ostrel {

class SearchHitModel;
class VaultSearch;
class VaultTree;

// Finds items by name or field label as the user types; a picked hit is revealed in the
// tree and the sheet closes with its node id.
class SearchSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kHint = QStringLiteral("Search by name or field");
    static inline const QString kTry = QStringLiteral("Try searching for");
    // The accessible name of the list of hits.
    static inline const QString kResults = QStringLiteral("Search results");

    explicit SearchSheet(QPointer<VaultTree> tree, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    VaultSearch* search() const { return m_search; }
    QListView* hitList() const { return m_list; }
    SearchHitModel* hitModel() const { return m_model; }

    // As tall as its hits take, whichever page shows: so the first letter typed does not
    // move and grow the sheet, repainting the window behind it a second time.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> openEverything();
    void runQuery();
    // Takes the search's hits into the list: once per answered query.
    void showHits();
    // The chips, "Nothing matches" or the hits, as the text and the hits say.
    void showPage();
    void open(int row);

    QPointer<VaultTree> m_tree;
    VaultSearch* m_search = nullptr;
    QWidget* m_body = nullptr;
    QLineEdit* m_field = nullptr;
    QToolButton* m_clear = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_noMatch = nullptr;
    SearchHitModel* m_model = nullptr;
    QListView* m_list = nullptr;
};

// The search chips offered while the field is empty: type id and chip label.
struct CommonSearchType {
    const char* id;
    const char* label;
};
inline constexpr CommonSearchType kCommonSearchTypes[] = {
    {"password", "Password"}, {"email", "Email address"}, {"card_number", "Card number"},
    {"aadhaar", "Aadhaar"},   {"ifsc", "IFSC code"},      {"pan", "PAN number"},
};

// Opens the search sheet over `anchor`'s window; completes when it closes.
QCoro::Task<void> showSearchSheet(QWidget* anchor, QPointer<VaultTree> tree);

}  // namespace ostrel
