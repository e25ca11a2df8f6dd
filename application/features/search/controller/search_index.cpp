#include "application/features/search/controller/search_index.h"

namespace ostrel {

std::string fieldLabelOf(const domain::SecretField& field) {
    if (field.label()) return *field.label();
    return std::string(field.keyType().label);
}

SearchIndex::SearchIndex(std::shared_ptr<const std::vector<SearchNode>> corpus) : m_corpus(std::move(corpus)) {
    if (!m_corpus) return;
    m_entries.reserve(m_corpus->size());
    for (const SearchNode& node : *m_corpus) {
        Entry entry{QString::fromStdString(node.title).toLower(), {}};
        entry.labels.reserve(node.fields.size());
        for (const domain::SecretField& field : node.fields) {
            entry.labels.push_back(QString::fromStdString(fieldLabelOf(field)).toLower());
        }
        m_entries.push_back(std::move(entry));
    }
}

std::vector<SearchHit> SearchIndex::query(const QString& text) const {
    const QString q = text.trimmed().toLower();
    std::vector<SearchHit> titleHits;
    if (q.isEmpty() || !m_corpus) return titleHits;
    std::vector<SearchHit> fieldHits;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const SearchNode& node = (*m_corpus)[i];
        const Entry& entry = m_entries[i];
        if (entry.title.contains(q)) {
            titleHits.push_back({node.id, node.title, node.path, std::nullopt});
            continue;
        }
        for (std::size_t f = 0; f < entry.labels.size(); ++f) {
            if (entry.labels[f].contains(q)) {
                fieldHits.push_back({node.id, node.title, node.path, fieldLabelOf(node.fields[f])});
                break;
            }
        }
    }
    titleHits.insert(titleHits.end(), std::make_move_iterator(fieldHits.begin()),
                     std::make_move_iterator(fieldHits.end()));
    return titleHits;
}

}  // namespace ostrel
