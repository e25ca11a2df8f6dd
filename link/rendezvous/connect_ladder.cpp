/*
 * Races several ways of connecting and keeps the first channel that comes back. climb() starts the
 * rungs side by side as detached coroutines; each runRung() works on one shared Climb, and the
 * first usable link completes its outcome, which wakes climb(). That completes the disposal
 * signal, on which a LAN dial still inside waitBounded() gives up and stops its rendezvous. Rungs
 * and dials can outlive the call that started them, so their state is held through shared_ptr. The
 * winner's clean-up stays with the ladder until dispose().
 */
#include "link/rendezvous/connect_ladder.h"

#include <set>


namespace ostrel::link {

const char* toString(ConnectVia via) {
    switch (via) {
        case ConnectVia::wifiDirect: return "wifiDirect";
        case ConnectVia::wifi: return "wifi";
        case ConnectVia::hotspot: return "hotspot";
        case ConnectVia::bluetooth: return "bluetooth";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

QCoro::Task<bool> waitBounded(Completer<bool> work, LadderDisposal disposal, std::chrono::milliseconds limit,
                              const Delay& delay) {
    // Tested before the disposal, so finished work counts even when both have completed.
    if (work.isCompleted()) co_return true;
    if (disposal.isCompleted()) co_return false;
    // The timer lives out its time whoever wins; nothing stays waiting on the completers.
    Completer<bool> timeUp;
    completeAfter(delay, limit, timeUp);
    // firstOf gives the winner's position: 0 is the work, 1 the disposal, 2 the time limit.
    co_return co_await firstOf(work, disposal, timeUp) == 0;
}

// ---- LAN dial ----

LanDialRung::LanDialRung(RendezvousMaker maker, std::chrono::milliseconds limit, Delay delay, ConnectVia via)
    : m_maker(std::move(maker)), m_limit(limit), m_delay(std::move(delay)), m_via(via) {}

namespace {

// What a LAN dial shares with the dials it starts, which may end after it.
struct DialState {
    std::shared_ptr<Rendezvous> rendezvous;
    // Ids of peers with a dial under way; an id leaves when its dial ends, whatever the result.
    std::set<std::string> dialling;
    std::unique_ptr<MessageChannel> channel;
    Completer<bool> found;
    // Set once run() has stopped waiting: a dial that succeeds later closes its own channel.
    bool over = false;
};

// Takes the peer by value, since the published list it comes from may be gone after the first
// suspension.
QCoro::Task<void> dialOne(std::shared_ptr<DialState> state, RendezvousPeer peer) {
    std::unique_ptr<MessageChannel> channel;
    try {
        auto dialling = state->rendezvous->dial(peer);
        channel = co_await dialling;
    } catch (const std::exception&) {
        channel.reset();
    }
    state->dialling.erase(peer.id);
    if (!channel) co_return;  // the peer is dialled again when it heads a later list
    if (state->over || state->channel) {
        auto closing = channel->close();
        co_await closing;
        co_return;
    }
    // Stored before the completion, because the run() it wakes reads the channel.
    state->channel = std::move(channel);
    state->found.complete(true);
}

}  // namespace

QCoro::Task<std::optional<RungLink>> LanDialRung::run(LadderDisposal disposal) {
    auto state = std::make_shared<DialState>();
    state->rendezvous = std::shared_ptr<Rendezvous>(m_maker());
    QObject context;
    // Connected before start(), so that a list published while starting is not missed.
    QObject::connect(state->rendezvous.get(), &Rendezvous::peersChanged, &context,
                     [state](const std::vector<RendezvousPeer>& peers) {
                         if (state->over || state->channel || peers.empty()) return;
                         const RendezvousPeer& first = peers.front();
                         // While A is being dialled, another list headed by A starts nothing, but
                         // one headed by B starts a second dial beside it.
                         if (!state->dialling.insert(first.id).second) return;
                         dialOne(state, first);
                     });
    bool ok = false;
    try {
        auto starting = state->rendezvous->start();
        co_await starting;
        auto waiting = waitBounded(state->found, disposal, m_limit, m_delay);
        ok = co_await waiting;
    } catch (const std::exception&) {
        ok = false;
    }
    // Cut off before stop() is awaited, so that no list published meanwhile starts another dial.
    QObject::disconnect(state->rendezvous.get(), nullptr, &context, nullptr);
    state->over = true;
    if (!ok || !state->channel) {
        auto stopping = state->rendezvous->stop();
        co_await stopping;
        co_return std::nullopt;
    }
    RungLink link;
    link.channel = std::move(state->channel);
    link.iConnected = true;
    std::shared_ptr<Rendezvous> rendezvous = state->rendezvous;
    link.cleanUp = [rendezvous]() -> QCoro::Task<void> {
        auto stopping = rendezvous->stop();
        co_await stopping;
    };
    co_return link;
}

// ---- the ladder ----

struct ConnectLadder::Climb {
    Report report;
    LadderDisposal disposal;
    // Rungs that have not ended yet.
    std::size_t remaining = 0;
    std::optional<RungLink> winner;
    Completer<bool> outcome;
};

ConnectLadder::ConnectLadder(std::vector<std::unique_ptr<LadderRung>> rungs, QObject* parent) : QObject(parent) {
    // Shared ownership lets runRung() keep its rung alive even if the ladder goes first.
    for (auto& r : rungs) m_rungs.push_back(std::move(r));
}

ConnectLadder::~ConnectLadder() {
    // A destructor cannot await, so it only signals the rungs; the winner's clean-up runs in
    // dispose().
    m_disposal.complete(true);
}

QCoro::Task<void> ConnectLadder::runRung(std::shared_ptr<Climb> climb, std::shared_ptr<LadderRung> rung) {
    std::optional<RungLink> result;
    try {
        auto running = rung->run(climb->disposal);
        result = co_await running;
    } catch (const std::exception&) {
        result.reset();
    }
    if (!result || !result->channel) {
        climb->report(rung->via(), ConnectStatus::failed);
    } else {
        climb->report(rung->via(), ConnectStatus::connected);
        // climb() empties the winner when it takes the link, so the completed outcome is what
        // still marks a later rung as too late.
        if (!climb->winner && !climb->outcome.isCompleted()) {
            climb->winner = std::move(result);
            --climb->remaining;
            climb->outcome.complete(true);
            co_return;
        }
        // Too late: what it holds goes, and so does its link.
        if (result->cleanUp) {
            auto cleaning = result->cleanUp();
            co_await cleaning;
        }
        auto closing = result->channel->close();
        co_await closing;
    }
    // With three rungs failing, the count goes 3, 2, 1, 0 and the last one settles the climb with
    // false. After a win the outcome is already complete and this changes nothing.
    if (--climb->remaining == 0) climb->outcome.complete(false);
}

QCoro::Task<std::optional<ConnectLadder::Link>> ConnectLadder::climb(Report report) {
    auto climb = std::make_shared<Climb>();
    climb->report = std::move(report);
    climb->disposal = m_disposal;
    climb->remaining = m_rungs.size();
    // A separate loop, because a rung may fail before its first suspension and its final status
    // would then precede the trying of those after it.
    for (const auto& rung : m_rungs) climb->report(rung->via(), ConnectStatus::trying);
    // Without rungs nobody else would complete the outcome, and the wait below would not end.
    if (m_rungs.empty()) climb->outcome.complete(false);
    for (const auto& rung : m_rungs) runRung(climb, rung);
    // A disposal during the climb ends every rung, which then report their failures.
    auto deciding = climb->outcome;
    co_await deciding;
    m_disposal.complete(true);
    if (!climb->winner) co_return std::nullopt;
    m_winnerCleanUp = std::move(climb->winner->cleanUp);
    Link link{std::move(climb->winner->channel), climb->winner->iConnected};
    climb->winner.reset();
    co_return link;
}

QCoro::Task<void> ConnectLadder::dispose() {
    m_disposal.complete(true);
    // The local keeps the function, and whatever it captured, alive while its coroutine runs.
    // Emptying the member first makes a second dispose() find nothing to run.
    auto cleanUp = std::move(m_winnerCleanUp);
    m_winnerCleanUp = nullptr;
    if (!cleanUp) co_return;
    try {
        auto cleaning = cleanUp();
        co_await cleaning;
    } catch (const std::exception&) {
        // the winner's channel is the caller's either way
    }
}

}  // namespace ostrel::link
