#include "application/features/search/controller/vault_search.h"

#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

VaultSearch::VaultSearch(VaultTree& tree, QObject* parent) : QObject(parent), m_tree(&tree) {}

QCoro::Task<void> VaultSearch::query(QString text) {
    if (text.trimmed().isEmpty() || !m_tree) {
        m_latest.supersede();
        m_hits.clear();
        emit changed();
        co_return;
    }
    QCoro::Task<std::shared_ptr<const std::vector<SearchNode>>> corpusTask = m_tree->selection().searchNodes();
    QCoro::Task<std::optional<std::shared_ptr<const std::vector<SearchNode>>>> latest =
        m_latest.run(std::move(corpusTask));
    std::optional<std::shared_ptr<const std::vector<SearchNode>>> corpus = co_await std::move(latest);
    if (!corpus) co_return;
    if (!m_index || m_index->corpus() != *corpus) m_index = std::make_shared<const SearchIndex>(*corpus);
    m_hits = m_index->query(text);
    emit changed();
}

}  // namespace ostrel
