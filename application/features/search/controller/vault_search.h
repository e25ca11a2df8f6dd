#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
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
// change of its cache; the index over it is made once per corpus on a worker (lower-casing
// ten thousand titles and their labels held the loop for a frame or two), so a keystroke
// only scans. Only the newest query publishes.
class VaultSearch : public QObject {
    Q_OBJECT

public:
    explicit VaultSearch(VaultTree& tree, QObject* parent = nullptr);
    ~VaultSearch() override;

    const SearchHits& hits() const { return m_hits; }
    // Replaces the hits with those for the text (none for a blank text).
    QCoro::Task<void> query(QString text);
    // Makes the index over the tree's current corpus ahead of the first keystroke, which
    // then only scans; publishes nothing.
    QCoro::Task<void> prepare();
    // The index the last prepare or query made; none before.
    std::shared_ptr<const SearchIndex> index() const;

    // Up to this many items a query is matched in the keystroke's own turn (about a
    // millisecond at 10,000), so its hits replace the last ones at once; beyond, on a
    // worker (one letter over 100,000 items held the loop for 6-14 ms).
    static constexpr std::size_t kMatchInPlaceMost = 20'000;
    // Tests lower it to take the worker's road with a small vault.
    void setMatchInPlaceMost(std::size_t most) { m_matchInPlaceMost = most; }

    // The index of the newest corpus, or the job making it (shared by the waits for it).
    struct Indexing;

signals:
    void changed();

private:
    // The index over the tree's corpus as it is now: at once when made, else by the job
    // already making it or a new one.
    QCoro::Task<std::shared_ptr<const SearchIndex>> currentIndex();

    QPointer<VaultTree> m_tree;
    std::shared_ptr<Indexing> m_indexing;
    SearchHits m_hits;
    // The text the hits answer (their index they hold themselves).
    QString m_hitsText;
    LatestOnly m_latest;
    std::size_t m_matchInPlaceMost = kMatchInPlaceMost;
};

}  // namespace ostrel
