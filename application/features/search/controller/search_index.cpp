#include "application/features/search/controller/search_index.h"

#include <QHash>

namespace ostrel {

SearchIndex::SearchIndex(std::shared_ptr<const std::vector<SearchNode>> corpus) : m_corpus(std::move(corpus)) {
    if (!m_corpus) return;
    m_entries.reserve(m_corpus->size());
    // Most labels are a key type's, the same for thousands of fields: each text is made
    // once and shared (QString is), not held once per field.
    QHash<std::string, QString> lowered;
    for (const SearchNode& node : *m_corpus) {
        Entry entry{QString::fromStdString(node.title).toLower(), {}};
        entry.labels.reserve(node.fieldLabels.size());
        for (const std::string& label : node.fieldLabels) {
            auto known = lowered.find(label);
            if (known == lowered.end()) known = lowered.insert(label, QString::fromStdString(label).toLower());
            entry.labels.push_back(*known);
        }
        m_entries.push_back(std::move(entry));
    }
}

std::vector<SearchIndex::Match> SearchIndex::match(const QString& text) const {
    const QString q = text.trimmed().toLower();
    std::vector<Match> titleHits;
    if (q.isEmpty() || !m_corpus) return titleHits;
    std::vector<Match> fieldHits;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const auto node = static_cast<std::uint32_t>(i);
        if (entry.title.contains(q)) {
            titleHits.push_back({node, std::nullopt});
            continue;
        }
        for (std::size_t f = 0; f < entry.labels.size(); ++f) {
            if (entry.labels[f].contains(q)) {
                fieldHits.push_back({node, static_cast<std::uint32_t>(f)});
                break;
            }
        }
    }
    titleHits.insert(titleHits.end(), fieldHits.begin(), fieldHits.end());
    return titleHits;
}

SearchHit SearchIndex::hitAt(Match match) const {
    const SearchNode& node = m_corpus->at(match.node);
    std::optional<std::string> label;
    if (match.field) label = node.fieldLabels.at(*match.field);
    return {node.id, node.title, node.path, std::move(label)};
}

std::vector<SearchHit> SearchIndex::query(const QString& text) const {
    std::vector<SearchHit> hits;
    for (const Match& found : match(text)) hits.push_back(hitAt(found));
    return hits;
}

SearchHits::SearchHits(std::shared_ptr<const SearchIndex> index, std::vector<SearchIndex::Match> matches)
    : m_index(std::move(index)), m_matches(std::move(matches)) {}

}  // namespace ostrel
