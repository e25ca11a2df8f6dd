#include "application/features/search/controller/vault_search.h"

#include <QFuture>

#include "application/core/async/worker_pool.h"
#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

namespace {

using Corpus = std::shared_ptr<const std::vector<SearchNode>>;
using IndexOutcome = std::shared_ptr<WorkerOutcome<std::shared_ptr<const SearchIndex>>>;

}  // namespace

struct VaultSearch::Indexing {
    std::shared_ptr<const SearchIndex> index;
    // The corpus a worker is indexing, and its job; every wait for the same corpus awaits
    // that one job rather than starting another.
    std::shared_ptr<const std::vector<SearchNode>> pending;
    QFuture<std::shared_ptr<WorkerOutcome<std::shared_ptr<const SearchIndex>>>> job;
};

namespace {

// The index over the corpus the task gives. Reads and writes only `indexing`, never the
// search itself: the sheet (and its search) may close while this waits.
QCoro::Task<std::shared_ptr<const SearchIndex>> indexOver(std::shared_ptr<VaultSearch::Indexing> indexing,
                                                          QCoro::Task<Corpus> corpusTask) {
    const Corpus corpus = co_await std::move(corpusTask);
    if (indexing->index && indexing->index->corpus() == corpus) {
        co_return std::shared_ptr<const SearchIndex>(indexing->index);
    }
    if (indexing->pending != corpus) {
        indexing->pending = corpus;
        indexing->job = detail::startOnWorkers([corpus] { return std::make_shared<const SearchIndex>(corpus); });
    }
    QFuture<IndexOutcome> job = indexing->job;
    const IndexOutcome outcome = co_await job;
    if (outcome->error) std::rethrow_exception(outcome->error);
    // A copy, not a move: every wait for this job gets the same index.
    std::shared_ptr<const SearchIndex> index = *outcome->value;
    if (indexing->pending == corpus) {
        indexing->index = index;
        indexing->pending.reset();
        indexing->job = {};
    }
    co_return index;
}

// The hits for the text over the index the task gives, matched on a worker beyond
// `inPlaceMost` items (one letter over 100,000 held the loop for 6-14 ms); none when the
// text and the index are those of the hits shown. The same text over the same index is
// answered already: the sheet asks again once everything is open, often on the very turn
// the keystroke's own query answered, and matching and showing a hundred thousand items
// twice in one turn held the loop. Touches nothing of the search, which may close while
// this waits.
QCoro::Task<std::optional<SearchHits>> hitsFor(QCoro::Task<std::shared_ptr<const SearchIndex>> indexing, QString text,
                                               QString shownText, std::shared_ptr<const SearchIndex> shownIndex,
                                               std::size_t inPlaceMost) {
    std::shared_ptr<const SearchIndex> index = co_await std::move(indexing);
    if (text == shownText && index == shownIndex) co_return std::nullopt;
    if (index->corpus()->size() <= inPlaceMost) co_return SearchHits(index, index->match(text));
    QCoro::Task<std::vector<SearchIndex::Match>> matching =
        runOffThread([index, text] { return index->match(text); });
    std::vector<SearchIndex::Match> matches = co_await std::move(matching);
    co_return SearchHits(std::move(index), std::move(matches));
}

}  // namespace

VaultSearch::VaultSearch(VaultTree& tree, QObject* parent)
    : QObject(parent),
      m_tree(&tree),
      m_indexing(std::make_shared<Indexing>()) {}

VaultSearch::~VaultSearch() = default;

std::shared_ptr<const SearchIndex> VaultSearch::index() const { return m_indexing->index; }

QCoro::Task<std::shared_ptr<const SearchIndex>> VaultSearch::currentIndex() {
    QCoro::Task<Corpus> corpusTask = m_tree->selection().searchNodes();
    return indexOver(m_indexing, std::move(corpusTask));
}

QCoro::Task<void> VaultSearch::prepare() {
    if (!m_tree) co_return;
    QCoro::Task<std::shared_ptr<const SearchIndex>> indexing = currentIndex();
    co_await std::move(indexing);
}

QCoro::Task<void> VaultSearch::query(QString text) {
    if (text.trimmed().isEmpty() || !m_tree) {
        m_latest.supersede();
        m_hits = {};
        m_hitsText.clear();
        emit changed();
        co_return;
    }
    // Only the newest query publishes, so the hits shown now are still the ones shown when
    // this one's answer comes.
    QCoro::Task<std::optional<SearchHits>> answering =
        hitsFor(currentIndex(), text, m_hitsText, m_hits.index(), m_matchInPlaceMost);
    QCoro::Task<std::optional<std::optional<SearchHits>>> latest = m_latest.run(std::move(answering));
    std::optional<std::optional<SearchHits>> hits = co_await std::move(latest);
    if (!hits || !*hits) co_return;
    m_hits = std::move(**hits);
    m_hitsText = text;
    emit changed();
}

}  // namespace ostrel
