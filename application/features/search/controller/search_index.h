#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/features/vault/controller/tree_query_types.h"

namespace ostrel {

// One search result.
struct SearchHit {
    std::string nodeId;
    std::string title;
    std::string path;
    // The label of the field that matched; none for a match by title.
    std::optional<std::string> fieldLabel;
    bool operator==(const SearchHit&) const = default;
};

// The search corpus made ready for typing: the titles and field labels lower-cased once,
// when the tree changes, so that a keystroke only scans. Values and descriptions are never
// searched.
class SearchIndex {
public:
    explicit SearchIndex(std::shared_ptr<const std::vector<SearchNode>> corpus);

    // The corpus this index was made from.
    const std::shared_ptr<const std::vector<SearchNode>>& corpus() const { return m_corpus; }

    // Where a hit is in the corpus: the node, and the field whose label matched (none for
    // a match by title).
    struct Match {
        std::uint32_t node = 0;
        std::optional<std::uint32_t> field;
        bool operator==(const Match&) const = default;
    };

    // The text trimmed and lower-cased; empty gives nothing. Every title hit in corpus
    // order, then every node whose first matching field label (own label, else the type's)
    // holds the text; a node is listed once, by title when its title matches.
    std::vector<SearchHit> query(const QString& text) const;
    // The same hits as places in the corpus: a keystroke that matches ten thousand titles
    // copies none of them.
    std::vector<Match> match(const QString& text) const;
    SearchHit hitAt(Match match) const;

private:
    // Each node's title lower-cased, and where its labels start in m_labelsOf.
    struct Entry {
        QString title;
        std::uint32_t firstLabel = 0;
    };
    std::shared_ptr<const std::vector<SearchNode>> m_corpus;
    std::vector<Entry> m_entries;
    // Every node's labels in corpus order, each as its place in m_labels: a vault has a
    // few dozen distinct labels over tens of thousands of fields, so a query matches each
    // distinct label once and a node's labels by their places.
    std::vector<std::uint32_t> m_labelsOf;
    std::vector<QString> m_labels;
};

// The hits of one query, read from the index's corpus as they are shown.
class SearchHits {
public:
    SearchHits() = default;
    SearchHits(std::shared_ptr<const SearchIndex> index, std::vector<SearchIndex::Match> matches);

    // The index the hits were matched over; none for no query.
    const std::shared_ptr<const SearchIndex>& index() const { return m_index; }
    std::size_t size() const { return m_matches.size(); }
    bool empty() const { return m_matches.empty(); }
    SearchHit at(std::size_t i) const { return m_index->hitAt(m_matches.at(i)); }

private:
    std::shared_ptr<const SearchIndex> m_index;
    std::vector<SearchIndex::Match> m_matches;
};

}  // namespace ostrel
