#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/core/async/latest_only.h"
#endif
#include "application/features/search/controller/search_index.h"

namespace ostrel {

class VaultTree;

// The hits for what the user types in the search sheet. The tree hands out one corpus per
// change of its cache; the index over it is made once per corpus, so a keystroke only
// scans. Only the newest query publishes.
class VaultSearch : public QObject {
    Q_OBJECT

public:
    explicit VaultSearch(VaultTree& tree, QObject* parent = nullptr);

    const std::vector<SearchHit>& hits() const { return m_hits; }
    // Replaces the hits with those for the text (none for a blank text).
    QCoro::Task<void> query(QString text);

signals:
    void changed();

private:
    QPointer<VaultTree> m_tree;
    std::shared_ptr<const SearchIndex> m_index;
    std::vector<SearchHit> m_hits;
    LatestOnly m_latest;
};

}  // namespace ostrel
