#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/features/vault/controller/vault_tree.h"
#endif

namespace ostrel {

// Texts shown beside the tree's rows, asked of the repository for the set of row ids:
// the profiles that can see each node, or the other places each node is linked from.
// Asked again only when that set changes, not when the selection, the reveal target or
// the expansion of rows already shown changes, and when refresh() says the answer may
// have changed (items were granted to a profile).
class RowValues : public QObject {
    Q_OBJECT

public:
    using Map = std::map<std::string, std::vector<std::string>>;
    using Ask = std::function<Map(VaultRepository&, const crypto::VaultSession&, const std::set<std::string>&)>;
    // Whether the value is wanted at all for this session; when not, it is empty.
    using Wanted = std::function<bool(const crypto::VaultSession&)>;
    // Brings up to date, off the loop, what the question reads; by default the read model.
    using Prepare = std::function<QCoro::Task<void>(VaultRepository&, const crypto::VaultSession&)>;

    RowValues(VaultTree& tree, std::shared_ptr<VaultTreeServices> services, Ask ask, Wanted wanted,
              QObject* parent = nullptr, Prepare prepare = {});

    const Map& value() const { return m_value; }
    // Asks again for the current rows.
    void refresh();
    // How many times the repository was asked.
    int asked() const { return m_asked; }

signals:
    void changed();

private:
    void treeChanged();
    QCoro::Task<void> askFor(std::set<std::string> ids);
    void publish(Map value);

    QPointer<VaultTree> m_tree;
    std::shared_ptr<VaultTreeServices> m_services;
    Ask m_ask;
    Wanted m_wanted;
    Prepare m_prepare;
    std::shared_ptr<const VaultTreeState::Rows> m_seenRows;
    std::set<std::string> m_ids;
    Map m_value;
    std::uint64_t m_round = 0;
    int m_asked = 0;
};

// The names of the profiles other than the master that hold a grant on each row's node;
// only for a master session, and only while the setting that shows them is on.
std::unique_ptr<RowValues> makeProfileChips(VaultTree& tree, std::shared_ptr<VaultTreeServices> services,
                                            std::function<bool()> showProfileChips, QObject* parent = nullptr);
// The folder paths of every place each row's node is linked from.
std::unique_ptr<RowValues> makeLinkedPaths(VaultTree& tree, std::shared_ptr<VaultTreeServices> services,
                                           QObject* parent = nullptr);

}  // namespace ostrel
