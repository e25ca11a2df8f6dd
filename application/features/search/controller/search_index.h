#pragma once

#include <QString>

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

    // The text trimmed and lower-cased; empty gives nothing. Every title hit in corpus
    // order, then every node whose first matching field label (own label, else the type's)
    // holds the text; a node is listed once, by title when its title matches.
    std::vector<SearchHit> query(const QString& text) const;

private:
    struct Entry {
        QString title;
        std::vector<QString> labels;
    };
    std::shared_ptr<const std::vector<SearchNode>> m_corpus;
    std::vector<Entry> m_entries;
};

// The field label as shown and searched: its own label, else its type's.
std::string fieldLabelOf(const domain::SecretField& field);

}  // namespace ostrel
