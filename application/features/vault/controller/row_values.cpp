#include "application/features/vault/controller/row_values.h"

#include "application/core/async/detach.h"
#include "application/data/repositories/vault_repository.h"

namespace ostrel {

RowValues::RowValues(VaultTree& tree, std::shared_ptr<VaultTreeServices> services, Ask ask, Wanted wanted,
                     QObject* parent, Prepare prepare)
    : QObject(parent), m_tree(&tree), m_services(std::move(services)), m_ask(std::move(ask)), m_wanted(std::move(wanted)),
      m_prepare(std::move(prepare)) {
    connect(&tree, &VaultTree::changed, this, &RowValues::treeChanged);
    connect(&tree, &VaultTree::accessChanged, this, &RowValues::refresh);
    treeChanged();
}

void RowValues::treeChanged() {
    if (!m_tree) return;
    const auto& rows = m_tree->state().rowList();
    // Most publications share the row list (a tap on a check box); an equal set of ids
    // in a new list (a reveal of a row already shown) is not asked again either.
    if (rows == m_seenRows) return;
    m_seenRows = rows;
    std::set<std::string> ids;
    for (const TreeRow& row : *rows) ids.insert(row.ref.id);
    if (ids == m_ids && m_asked > 0) return;
    m_ids = std::move(ids);
    refresh();
}

void RowValues::refresh() {
    detach(this, askFor(m_ids));
}

QCoro::Task<void> RowValues::askFor(std::set<std::string> ids) {
    const std::uint64_t round = ++m_round;
    QPointer<RowValues> self(this);
    const auto session = m_services->session();
    if (!session || session->isDestroyed() || ids.empty() || !m_wanted(*session)) {
        publish({});
        co_return;
    }
    try {
        QCoro::Task<std::shared_ptr<VaultRepository>> getting = m_services->repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(getting);
        if (!self || round != m_round || session->isDestroyed()) co_return;
        // Asked in place, the repository would first open on the loop, in one go, whatever
        // its read model has not opened: right after an unlock, every secret inside a
        // folder, which the tree's fill-in is opening on the pool meanwhile. The question
        // waits for the fill-in and has the model brought up to date off the loop first.
        if (m_tree) {
            QCoro::Task<void> filling = m_tree->filledIn();
            co_await std::move(filling);
            if (!self || round != m_round || session->isDestroyed()) co_return;
        }
        QCoro::Task<void> refreshing =
            m_prepare ? m_prepare(*repository, *session) : repository->reads().refreshReadModel(*session);
        co_await std::move(refreshing);
        if (!self || round != m_round || session->isDestroyed()) co_return;
        ++m_asked;
        publish(m_ask(*repository, *session, ids));
    } catch (const std::exception&) {
        if (self && round == m_round) publish({});
    }
}

void RowValues::publish(Map value) {
    if (value == m_value) return;
    m_value = std::move(value);
    emit changed();
}

std::unique_ptr<RowValues> makeProfileChips(VaultTree& tree, std::shared_ptr<VaultTreeServices> services,
                                            std::function<bool()> showProfileChips, QObject* parent) {
    return std::make_unique<RowValues>(
        tree, std::move(services),
        [](VaultRepository& repository, const crypto::VaultSession& session, const std::set<std::string>& ids) {
            RowValues::Map map;
            for (auto& [id, names] : repository.profileAccess().profilesByNode({ids.begin(), ids.end()}, session)) {
                map[id] = std::move(names);
            }
            return map;
        },
        [show = std::move(showProfileChips)](const crypto::VaultSession& session) {
            return show() && session.payload().isMaster;
        },
        parent);
}

std::unique_ptr<RowValues> makeLinkedPaths(VaultTree& tree, std::shared_ptr<VaultTreeServices> services,
                                           QObject* parent) {
    return std::make_unique<RowValues>(
        tree, std::move(services),
        [](VaultRepository& repository, const crypto::VaultSession& session, const std::set<std::string>& ids) {
            RowValues::Map map;
            for (auto& placement : repository.reads().linkedPlacements(ids, session)) {
                map[placement.secretId] = std::move(placement.paths);
            }
            return map;
        },
        [](const crypto::VaultSession&) { return true; }, parent,
        // The placements read the tree index, which a write leaves to be built again.
        [](VaultRepository& repository, const crypto::VaultSession& session) {
            return repository.reads().refreshTreeIndex(session);
        });
}

}  // namespace ostrel
