#pragma once

#include <cstddef>

namespace ostrel {

// Who asks for a session's read model to be brought up to date.
enum class RefreshFor {
    // The window's reads (a reload, the fill-in behind the first rows, the profiles): they
    // run behind what the window shows.
    window,
    // The vault screen's first rows, which nothing else on screen stands beside: the nodes
    // below another node that are not folders are placed but left unopened.
    firstView,
    // A sync whose next write waits for the model.
    sync,
};

// What follows from who waits for one refresh: the pool its rows are opened on, in how many
// parts they are read, and which grant-cache entries wait for a later read. A value the
// refresh asks, so that the rule can be read (and tested) apart from the reading itself.
class RefreshRule {
public:
    constexpr explicit RefreshRule(RefreshFor asker) : m_asker(asker) {}

    // The same refresh once syncs that asked while another ran wait for it too: whoever folds
    // into it waits for it as for their own.
    constexpr RefreshRule joinedBy(int syncsWaiting) const {
        RefreshRule joined = *this;
        joined.m_syncsWaiting = syncsWaiting > 0;
        return joined;
    }

    constexpr RefreshFor asker() const { return m_asker; }
    // Counted while it waits for a refresh under way, so that the one that follows runs at
    // the loop's priority for it.
    constexpr bool countsAsWaitingSync() const { return m_asker == RefreshFor::sync; }
    // Leaves the unshown nodes placed but unopened; the next refresh opens only them.
    constexpr bool defersUnshown() const { return m_asker == RefreshFor::firstView; }
    // Opened on the foreground pool, at the loop's priority: the first rows and a sync's
    // write wait for it. Every other refresh runs behind what the window shows.
    constexpr bool atLoopPriority() const { return m_asker != RefreshFor::window || m_syncsWaiting; }
    // Read in parts only when something waits at the loop's priority: behind the window the
    // parts took the cores the loop needed, and nothing on screen waits.
    constexpr std::size_t readParts(std::size_t configured) const { return atLoopPriority() ? configured : 1; }
    // The cache entries of the grants this refresh opens wait for a later read of the model:
    // a first view's until its rows are out (the fill-in writes them with its own), a sync's
    // until the round is over, so that the cache's writes share neither the file's write
    // lock nor the disk with it.
    constexpr bool holdsOwnEntries() const { return m_asker != RefreshFor::window; }
    // What earlier refreshes held back goes with this one: it is the later read they wait
    // for. Only the asker's own part counts: a window's refresh a sync folds into still is.
    constexpr bool releasesHeldEntries() const { return m_asker == RefreshFor::window; }
    // A patch (only the rows written since read again, at once) holds its entries back for a
    // sync's round alone.
    constexpr bool patchHoldsEntries() const { return m_asker == RefreshFor::sync; }

private:
    RefreshFor m_asker;
    bool m_syncsWaiting = false;
};

}  // namespace ostrel
