/*
 * Lists the open session's secrets that can be matched to a site, and turns a fill request into a
 * yes or no. entries() walks the tree with a stack of its own instead of recursion, and hands each
 * node it keeps that is not a folder to entryOf(). approve() lets the user's answer and a timer
 * race for one shared result. Neither leaves anything behind in the object, and a walk is bound to
 * the session it began with.
 */
#include "application/features/autofill/controller/session_autofill_vault.h"

#include "application/data/repositories/open_node.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/autofill/controller/autofill_session_access.h"
#include "application/features/vault/controller/frame_slice.h"
#include "application/core/timers.h"
#include "common/completer.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>

namespace ostrel {

namespace {

// The kinds of field that hold a web address.
bool isAddress(const domain::SecretField& field) {
    const std::string_view kind = field.keyType().id;
    return kind == "url" || kind == "domain" || kind == "main_domain";
}

// Origins take the address values alone, while the entry keeps all fields: a url, a login and a
// domain field give two origins and three fields.
std::optional<AutofillEntry> entryOf(const OpenNode& node) {
    std::vector<domain::SecretField> fields;
    try {
        fields = node.fields();
    } catch (const std::exception&) {
        // One unreadable secret leaves out itself, not the whole vault.
        return std::nullopt;
    }
    AutofillEntry entry{node.id, node.payload->name, {}, {}};
    bool hasAddress = false;
    for (const domain::SecretField& field : fields) {
        if (!isAddress(field)) continue;
        hasAddress = true;
        entry.origins.push_back(field.value());
    }
    // The presence of an address field decides, not its value: one with an empty value still makes
    // an entry.
    if (!hasAddress) return std::nullopt;
    entry.fields = std::move(fields);
    return entry;
}

}  // namespace

SessionAutofillVault::SessionAutofillVault(std::shared_ptr<AutofillSessionAccess> access, std::shared_ptr<Timers> timers,
                                           std::function<void(const PendingApproval&)> prompt,
                                           std::function<void(const PendingApproval&)> withdraw)
    : m_access(std::move(access)), m_timers(std::move(timers)), m_prompt(std::move(prompt)), m_withdraw(std::move(withdraw)) {}

bool SessionAutofillVault::isUnlocked() const { return m_access->session() != nullptr; }

QCoro::Task<std::vector<AutofillEntry>> SessionAutofillVault::entries() {
    // Local copies carry the walk, so nothing after a co_await reads a member of this object.
    const std::shared_ptr<AutofillSessionAccess> access = m_access;
    const std::shared_ptr<const crypto::VaultSession> session = access->session();
    if (!session) co_return std::vector<AutofillEntry>();
    QCoro::Task<std::shared_ptr<VaultRepository>> getting = access->repository();
    const std::shared_ptr<VaultRepository> repository = co_await std::move(getting);
    // Compares identity, not just "some session is open": a lock and a new unlock during the wait
    // also end the walk. Holding the old pointer keeps its address from being reused.
    if (access->session() != session) throw std::runtime_error("the vault session ended");

    std::vector<AutofillEntry> entries;
    std::set<std::string> seen;
    std::vector<OpenNode> pending = repository->reads().roots(*session);
    // The stack is popped from the back, so roots A, B, C are turned into C, B, A and A comes out
    // first.
    std::reverse(pending.begin(), pending.end());
    for (const OpenNode& root : pending) seen.insert(root.id);
    // A large vault takes many frames to open: the loop gets a turn between slices.
    FrameSlice slice;
    const auto pause = [&]() -> QCoro::Task<> {
        QCoro::Task<> next = slice.next();
        co_await std::move(next);
        if (access->session() != session) throw std::runtime_error("the vault session ended");
    };
    while (!pending.empty()) {
        OpenNode node = std::move(pending.back());
        pending.pop_back();
        if (node.payload->archivedAt) continue;
        if (node.payload->type != crypto::NodeType::folder) {
            if (std::optional<AutofillEntry> entry = entryOf(node)) entries.push_back(std::move(*entry));
            if (slice.spent()) {
                QCoro::Task<> resting = pause();
                co_await std::move(resting);
            }
            continue;
        }
        std::vector<OpenNode> children;
        for (const crypto::ChildRef& ref : node.payload->children) {
            // An archived reference is skipped before its id is recorded, so a live reference to
            // the same node elsewhere still opens it. The id is recorded before the opening, so a
            // child that fails is not tried again.
            if (ref.archivedAt || !seen.insert(ref.id).second) continue;
            std::optional<OpenNode> child = repository->reads().openChild(ref, *session);
            if (child) children.push_back(std::move(*child));
            if (slice.spent()) {
                QCoro::Task<> resting = pause();
                co_await std::move(resting);
            }
        }
        // Reversed for the same reason as the roots: with B pending, a folder holding X and Y
        // leaves B, Y, X, so X and all below it come before Y, and B last.
        std::move(children.rbegin(), children.rend(), std::back_inserter(pending));
    }
    co_return entries;
}

QCoro::Task<bool> SessionAutofillVault::approve(std::string requester, std::string fieldLabel, std::string origin,
                                                std::string entryName) {
    Completer<bool> answered;
    const PendingApproval approval(std::move(origin), std::move(entryName), std::move(fieldLabel), std::move(requester),
                                   [answered](bool approved) mutable { answered.complete(approved); });
    m_prompt(approval);
    std::shared_ptr<Timer> timer =
        m_timers->once(kApprovalTimeout, [answered, approval, withdraw = m_withdraw]() mutable {
            // Completing may run the rest of approve() at once and end its locals, so the closure
            // withdraws its own copy. When the user was first, complete() returns false and there
            // is nothing to withdraw.
            if (answered.complete(false)) withdraw(approval);
        });
    const bool approved = co_await answered;
    // The time-out may be what resumed us, from inside the timer: it goes on a later turn
    // (firing meanwhile completes nothing, the answer is in).
    QTimer::singleShot(0, QCoreApplication::instance(), [timer = std::move(timer)] {});
    co_return approved;
}

}  // namespace ostrel
