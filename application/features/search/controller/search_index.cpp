/*
 * Prepares a lower-cased copy of the corpus in the constructor, then answers queries by substring
 * scans over it. Matching yields positions only, and those are turned back into texts in their
 * original case from the shared corpus, so the corpus must not change while the index lives.
 */
#include "application/features/search/controller/search_index.h"

#include <string_view>
#include <unordered_map>

namespace ostrel {

SearchIndex::SearchIndex(std::shared_ptr<const std::vector<SearchNode>> corpus) : m_corpus(std::move(corpus)) {
    if (!m_corpus) return;
    m_entries.reserve(m_corpus->size());
    std::size_t labelCount = 0;
    for (const SearchNode& node : *m_corpus) labelCount += node.fieldLabels.size();
    m_labelsOf.reserve(labelCount);
    // Most labels are a key type's, the same for thousands of fields: each distinct text
    // is lower-cased and held once.
    std::unordered_map<std::string_view, std::uint32_t> places;
    for (const SearchNode& node : *m_corpus) {
        m_entries.push_back({QString::fromStdString(node.title).toLower(), static_cast<std::uint32_t>(m_labelsOf.size())});
        for (const std::string& label : node.fieldLabels) {
            // Keys view the corpus's own strings, which outlive this map. Nodes with labels {User,
            // PIN} and {PIN} give m_labels {user, pin}, m_labelsOf {0, 1, 1} and firstLabel 0 and
            // 2.
            auto [place, added] = places.try_emplace(label, static_cast<std::uint32_t>(m_labels.size()));
            if (added) m_labels.push_back(QString::fromStdString(label).toLower());
            m_labelsOf.push_back(place->second);
        }
    }
}

std::vector<SearchIndex::Match> SearchIndex::match(const QString& text) const {
    const QString q = text.trimmed().toLower();
    std::vector<Match> titleHits;
    // An empty needle is contained in every string, so without this check a blank query would list
    // the whole corpus.
    if (q.isEmpty() || !m_corpus) return titleHits;
    std::vector<char> labelMatches(m_labels.size());
    for (std::size_t l = 0; l < m_labels.size(); ++l) labelMatches[l] = m_labels[l].contains(q) ? 1 : 0;
    std::vector<Match> fieldHits;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const auto node = static_cast<std::uint32_t>(i);
        if (entry.title.contains(q)) {
            titleHits.push_back({node, std::nullopt});
            continue;
        }
        // A node's labels end where the next node's begin, and the last node's at the end of the
        // list; a node without labels gets an empty range.
        const std::size_t end = i + 1 < m_entries.size() ? m_entries[i + 1].firstLabel : m_labelsOf.size();
        for (std::size_t f = entry.firstLabel; f < end; ++f) {
            if (labelMatches[m_labelsOf[f]] != 0) {
                // Stored relative to the node, since hitAt uses it on that node's own fieldLabels:
                // place 2 with firstLabel 2 becomes field 0.
                fieldHits.push_back({node, static_cast<std::uint32_t>(f - entry.firstLabel)});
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
