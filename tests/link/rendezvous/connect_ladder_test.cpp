/*
 * Tests how several ways of connecting are tried at the same time and the first link is kept, then
 * the time-limited wait and the LAN and hotspot ways on their own. Fakes stand in for the network:
 * Completers decide when something answers, and FakeTimers move the clock by hand. QCoro tasks
 * start running when called, so a test starts a task, looks at what happened up to its first wait,
 * triggers the next event and then collects the result with runTask. A disposal signal shared with
 * the running work is what ends a wait early.
 */
#include <gtest/gtest.h>

#include "link/hotspot/hotspot_rung.h"
#include "link/rendezvous/connect_ladder.h"

#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::FakeTimers;

// One end of an in-memory pair; the far end is kept where asked, else dropped.
std::unique_ptr<MessageChannel> memoryChannel(std::unique_ptr<MessageChannel>* farEnd = nullptr) {
    // The two ends are connected in memory, so closing the near end can be observed at the far
    // one.
    auto pair = test::makeMemoryChannelPair();
    if (farEnd != nullptr) {
        *farEnd = std::move(pair.second);
    } else {
        // The unique_ptr gives up ownership first, so that the later deletion by the event loop is
        // the only one. Nothing is destroyed in the middle of this call.
        pair.second.release()->deleteLater();
    }
    return std::move(pair.first);
}

// A rung whose outcome the test decides: it gives a link or nothing when told, or ends
// with nothing at the disposal signal unless it is stubborn.
struct FakeRung final : LadderRung {
    ConnectVia way;
    Completer<bool> outcome;  // true: a link, false: nothing
    bool stubborn = false;    // ignores the disposal signal
    // Copied into the link it gives, which lets a test see that the ladder passes the winner's
    // value through unchanged.
    bool iConnected = true;
    int cleanUps = 0;
    // Set when run() ends without a link, whether it was told so or was disposed.
    bool released = false;
    // The other end of the link it gave: closed when the ladder closes the link.
    std::unique_ptr<MessageChannel> farEnd;

    explicit FakeRung(ConnectVia v) : way(v) {}
    // An outcome never told ends as nothing, so that no forwarding stays suspended on it.
    ~FakeRung() override { outcome.complete(false); }
    ConnectVia via() const override { return way; }
    // Waits for whichever comes first, the outcome or the disposal signal, by forwarding both into
    // one local Completer. Copies of a Completer share their state, and completing one a second
    // time must have no effect: the destructor, for one, completes an outcome that the test may
    // already have told.
    QCoro::Task<std::optional<RungLink>> run(LadderDisposal disposal) override {
        Completer<bool> decided;
        // The returned task is dropped on purpose: a QCoro coroutine starts at once and keeps
        // running without its Task object. The value sent is a fixed true, meaning that the
        // outcome was told, not what it was.
        forward(outcome, decided, true);
        if (!stubborn) forward(disposal, decided, false);
        auto deciding = decided;
        // True means the outcome was told before disposal. Its value is still open and is read
        // below: outcome.complete(false) makes link true here, then give becomes false and the
        // rung ends with nothing.
        const bool link = co_await deciding && outcome.isCompleted();
        bool give = link;
        if (give) {
            auto peek = outcome;
            give = co_await peek;
        }
        if (!give) {
            released = true;
            co_return std::nullopt;
        }
        RungLink r;
        r.channel = memoryChannel(&farEnd);
        r.iConnected = iConnected;
        // Holds a plain pointer to the rung, so it must be called while the ladder that owns the
        // rung still exists.
        r.cleanUp = [this]() -> QCoro::Task<void> {
            ++cleanUps;
            co_return;
        };
        co_return r;
    }
    // Static and with by-value parameters, so the suspended frame owns its copies and does not
    // touch the rung.
    static QCoro::Task<void> forward(Completer<bool> from, Completer<bool> to, bool value) {
        co_await from;
        to.complete(value);
    }
};

// A ladder over three fake rungs, with a log of what it reports. The ladder owns the rungs; the
// plain pointers let a test steer them and are valid only as long as the ladder is.
struct Ladder {
    FakeRung* wifi;
    FakeRung* bluetooth;
    FakeRung* hotspot;
    std::unique_ptr<ConnectLadder> ladder;
    std::vector<std::pair<ConnectVia, ConnectStatus>> reports;

    Ladder() {
        auto w = std::make_unique<FakeRung>(ConnectVia::wifi);
        auto b = std::make_unique<FakeRung>(ConnectVia::bluetooth);
        auto h = std::make_unique<FakeRung>(ConnectVia::hotspot);
        // Taken before the moves below, which leave w, b and h empty.
        wifi = w.get();
        bluetooth = b.get();
        hotspot = h.get();
        std::vector<std::unique_ptr<LadderRung>> rungs;
        // The order in this list is the order in which the rungs report that they are trying.
        rungs.push_back(std::move(w));
        rungs.push_back(std::move(b));
        rungs.push_back(std::move(h));
        ladder = std::make_unique<ConnectLadder>(std::move(rungs));
    }
    ConnectLadder::Report report() {
        // Writes into this object, so it has to stay in place for as long as the ladder may
        // report.
        return [this](ConnectVia v, ConnectStatus s) { reports.emplace_back(v, s); };
    }
};

using R = std::vector<std::pair<ConnectVia, ConnectStatus>>;
constexpr auto kWifi = ConnectVia::wifi;
constexpr auto kBle = ConnectVia::bluetooth;
constexpr auto kHotspot = ConnectVia::hotspot;
constexpr auto kTrying = ConnectStatus::trying;
constexpr auto kFailed = ConnectStatus::failed;
constexpr auto kConnected = ConnectStatus::connected;

TEST(ConnectLadderTest, TheFirstLinkWinsAndTheOtherRungsAreReleased) {
    Ladder l;
    auto climbing = l.ladder->climb(l.report());
    // Nothing has been awaited yet and all three rungs are already trying, so they run side by
    // side and not one after the other.
    EXPECT_EQ(l.reports, (R{{kWifi, kTrying}, {kBle, kTrying}, {kHotspot, kTrying}}));
    l.wifi->outcome.complete(true);
    auto link = runTask(std::move(climbing));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->iConnected);
    // The losers end through the disposal signal and report failed after the winner's connected.
    // All of this has happened by the time the climb returns.
    EXPECT_EQ(l.reports, (R{{kWifi, kTrying}, {kBle, kTrying}, {kHotspot, kTrying}, {kWifi, kConnected},
                           {kBle, kFailed}, {kHotspot, kFailed}}));
    EXPECT_TRUE(l.bluetooth->released);
    EXPECT_TRUE(l.hotspot->released);
    // The winner's clean-up waits for dispose, which leaves its channel to the caller.
    EXPECT_EQ(l.wifi->cleanUps, 0);
    runTask(l.ladder->dispose());
    EXPECT_EQ(l.wifi->cleanUps, 1);
    EXPECT_TRUE(link->channel->isOpen());
    // Disposing twice is allowed and must not run the winner's clean-up again.
    runTask(l.ladder->dispose());
    EXPECT_EQ(l.wifi->cleanUps, 1);
}

TEST(ConnectLadderTest, ALinkThatComesUpAfterTheWinnerIsReleasedAndClosed) {
    Ladder l;
    l.bluetooth->iConnected = false;
    l.hotspot->stubborn = true;
    auto climbing = l.ladder->climb(l.report());
    l.bluetooth->outcome.complete(true);
    // Returns although the stubborn hotspot rung is still running, so a slow loser does not hold
    // up the winner.
    auto link = runTask(std::move(climbing));
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->iConnected);
    l.hotspot->outcome.complete(true);
    // No task is left to await for the late rung, so the event loop has to run for the ladder to
    // deal with its link.
    test::pumpEvents(10ms);
    // The late link is reported as connected although it was not used. The status tells how a rung
    // ended, not which one won.
    EXPECT_EQ(l.reports.back(), std::make_pair(kHotspot, kConnected));
    EXPECT_EQ(l.hotspot->cleanUps, 1);
    // A far end exists only if the rung really gave a link, so this keeps the next check from
    // passing for the wrong reason.
    ASSERT_NE(l.hotspot->farEnd, nullptr);
    EXPECT_FALSE(l.hotspot->farEnd->isOpen());
    // One final status per rung.
    for (ConnectVia via : {kWifi, kBle, kHotspot}) {
        EXPECT_EQ(std::count_if(l.reports.begin(), l.reports.end(),
                                [&](const auto& r) { return r.first == via && r.second != kTrying; }),
                  1);
    }
}

TEST(ConnectLadderTest, WithEveryRungFailedTheClimbGivesNothing) {
    Ladder l;
    auto climbing = l.ladder->climb(l.report());
    l.hotspot->outcome.complete(false);
    l.wifi->outcome.complete(false);
    l.bluetooth->outcome.complete(false);
    EXPECT_FALSE(runTask(std::move(climbing)));
    // Final statuses follow the order in which the rungs ended, hotspot first, and not their order
    // in the ladder.
    EXPECT_EQ(l.reports, (R{{kWifi, kTrying}, {kBle, kTrying}, {kHotspot, kTrying}, {kHotspot, kFailed},
                           {kWifi, kFailed}, {kBle, kFailed}}));
}

TEST(ConnectLadderTest, DisposeDuringAClimbEndsItWithNothing) {
    Ladder l;
    auto climbing = l.ladder->climb(l.report());
    // Started while the climb is still waiting, so both tasks are under way at once and each must
    // be able to finish.
    auto disposing = l.ladder->dispose();
    EXPECT_FALSE(runTask(std::move(climbing)));
    runTask(std::move(disposing));
    EXPECT_TRUE(l.wifi->released && l.bluetooth->released && l.hotspot->released);
    // Three reports of trying and one final status for each rung, so disposal does not cut the
    // reporting short.
    EXPECT_EQ(l.reports.size(), 6u);
}

// Each way a bounded wait ends, nothing stays waiting on the work or the disposal signal:
// a rung's completer that never finishes then holds no frame.
TEST(WaitBoundedTest, NothingStaysWaitingOnTheCompletersWhicheverWayItEnds) {
    // One way for the wait to end: the action that triggers it, and whether the wait should then
    // return true.
    struct Case {
        const char* name;
        std::function<void(Completer<bool>&, LadderDisposal&, FakeTimers&)> end;
        bool workFirst;
    };
    const Case cases[] = {
        {"the work completes", [](auto& work, auto&, auto&) { work.complete(true); }, true},
        {"the ladder is disposed", [](auto&, auto& disposal, auto&) { disposal.complete(true); }, false},
        {"the limit passes", [](auto&, auto&, auto& timers) { timers.advance(1'000ms); }, false},
    };
    for (const Case& c : cases) {
        // The timers and both Completers are new for each case, so no completed signal or elapsed
        // time carries over.
        FakeTimers timers;
        Completer<bool> work;
        LadderDisposal disposal;
        auto waiting = waitBounded(work, disposal, 1'000ms, timers.delay());
        // One waiter on the work and one on the disposal signal. Without this check the count of
        // zero below would also hold if nothing had ever waited.
        EXPECT_EQ(work.waiterCount() + disposal.waiterCount(), 2u) << c.name;
        c.end(work, disposal, timers);
        // Has to come before the last check, because the wait removes its waiters while it
        // finishes.
        EXPECT_EQ(runTask(std::move(waiting)), c.workFirst) << c.name;
        EXPECT_EQ(work.waiterCount() + disposal.waiterCount(), 0u) << c.name;
    }
}

// A rendezvous whose peers and dials the test decides.
struct FakeRendezvous final : Rendezvous {
    // Points into the test's LanDial, since the rung owns this object. The records can then still
    // be read after the rung has dropped it.
    std::vector<std::string>* dialled;
    std::map<std::string, Completer<bool>>* dials;
    bool* stopped;
    bool started = false;

    QCoro::Task<void> start() override {
        started = true;
        co_return;
    }
    QCoro::Task<void> stop() override {
        started = false;
        *stopped = true;
        co_return;
    }
    bool isStarted() const override { return started; }
    // Always empty, so a rung under test learns of peers only through the peersChanged signal.
    std::vector<RendezvousPeer> peers() const override { return {}; }
    // Records the attempt and then waits until the test answers it. The map holds a copy that
    // shares its state with the local Completer. A second dial to the same id replaces the entry,
    // so the test then answers the newer attempt.
    QCoro::Task<std::unique_ptr<MessageChannel>> dial(RendezvousPeer peer) override {
        dialled->push_back(peer.id);
        Completer<bool> answer;
        (*dials)[peer.id] = answer;
        const bool reachable = co_await answer;
        // An empty channel is how a dial says that the peer could not be reached.
        if (!reachable) co_return std::unique_ptr<MessageChannel>();
        co_return memoryChannel();
    }
};

struct LanDial {
    FakeTimers timers;
    std::vector<std::string> dialled;
    std::map<std::string, Completer<bool>> dials;
    bool stopped = false;
    FakeRendezvous* rendezvous = nullptr;
    // The rendezvous is made when the rung calls this and not before. Until then the pointer stays
    // null, which the hotspot tests use to tell whether dialling has begun.
    RendezvousMaker maker() {
        return [this] {
            auto r = std::make_unique<FakeRendezvous>();
            r->dialled = &dialled;
            r->dials = &dials;
            r->stopped = &stopped;
            rendezvous = r.get();
            return r;
        };
    }
    // Declared last because its initialiser uses the timers. It is also destroyed first, before
    // the records that its rendezvous points to.
    LanDialRung rung{maker(), LanDialRung::kWifiLimit, timers.delay()};
    // Needs a rendezvous, so the rung must have been started. The id serves as both fields of the
    // peer.
    void publish(std::vector<std::string> ids) {
        std::vector<RendezvousPeer> peers;
        for (auto& id : ids) peers.push_back({id, id});
        emit rendezvous->peersChanged(peers);
    }
};

TEST(LanDialRungTest, OnlyTheFirstPeerOfAListIsDialledAndAgainWhenItHeadsALaterOne) {
    LanDial d;
    LadderDisposal disposal;
    auto running = d.rung.run(disposal);
    ASSERT_NE(d.rendezvous, nullptr);
    EXPECT_TRUE(d.rendezvous->isStarted());
    d.publish({"X", "Y"});
    d.publish({"X", "Y"});  // X is being dialled: not twice at once
    EXPECT_EQ(d.dialled, (std::vector<std::string>{"X"}));
    // Ends the first attempt on X, so that a later list headed by X may dial it again.
    d.dials["X"].complete(false);
    // Y now heads the list and is dialled. The list after it has X in front again, which gives the
    // third attempt while Y is still unanswered.
    d.publish({"Y", "X"});
    d.publish({"X"});
    EXPECT_EQ(d.dialled, (std::vector<std::string>{"X", "Y", "X"}));
    // Answers the second attempt on X, whose Completer has replaced the first one in the map.
    d.dials["X"].complete(true);
    auto link = runTask(std::move(running));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->iConnected);
    // The rendezvous keeps running while the link is in use and stops with the link's clean-up.
    EXPECT_FALSE(d.stopped);
    runTask(link->cleanUp());
    EXPECT_TRUE(d.stopped);
    // Y answers late: its channel is closed, not kept.
    d.dials["Y"].complete(true);
}

TEST(LanDialRungTest, NothingWithinTheLimitStopsTheRendezvous) {
    LanDial d;
    LadderDisposal disposal;
    auto running = d.rung.run(disposal);
    d.timers.advance(14'999ms);
    // Lets pending events run, so that a rung that gave up too early would have had time to stop
    // its rendezvous.
    test::pumpEvents(5ms);
    EXPECT_FALSE(d.stopped);
    // Brings the total to 15,000 ms. The wait ends on reaching the limit, not some time after it.
    d.timers.advance(1ms);
    EXPECT_FALSE(runTask(std::move(running)));
    EXPECT_TRUE(d.stopped);
}

// The proximity beacon and hotspot service, recording what the rung asks of them.
struct HotspotWorld {
    // One log for both fakes, so that the order between proximity and hotspot calls can be checked
    // too.
    std::vector<std::string> calls;
    std::function<void(HotspotRung::Credentials)> onCredentials;
    bool joins = true;

    struct Proximity final : HotspotRung::Proximity {
        HotspotWorld* w;
        explicit Proximity(HotspotWorld* world) : w(world) {}
        void watch(std::function<void(HotspotRung::Credentials)> on) override {
            w->calls.push_back("watch");
            // Kept so that the test can play a beacon later. beacon() may therefore be called only
            // once the rung is watching.
            w->onCredentials = std::move(on);
        }
        QCoro::Task<void> advertise(std::string fp, bool canHost) override {
            w->calls.push_back("advertise " + fp + (canHost ? " host" : " nohost"));
            co_return;
        }
        QCoro::Task<void> stop() override {
            w->calls.push_back("proximity stop");
            co_return;
        }
    };
    struct Hotspot final : HotspotRung::Hotspot {
        HotspotWorld* w;
        explicit Hotspot(HotspotWorld* world) : w(world) {}
        // Always able to host, which is why the advertise entry in the log ends in "host".
        QCoro::Task<bool> canHost() override { co_return true; }
        QCoro::Task<bool> join(HotspotRung::Credentials c) override {
            w->calls.push_back("join " + c.ssid);
            // Read at the moment of joining, so a test must set joins before it plays the beacon.
            co_return w->joins;
        }
        QCoro::Task<void> stop() override {
            w->calls.push_back("hotspot stop");
            co_return;
        }
    };
};

struct HotspotClimb {
    LanDial lan;
    HotspotWorld world;
    // Stays below lan and world, because its initialiser uses the LAN timers and maker and its
    // fakes write into world.
    HotspotRung rung{"AAAA",
                     [this] { return std::make_unique<HotspotWorld::Proximity>(&world); },
                     [this] { return std::make_unique<HotspotWorld::Hotspot>(&world); },
                     lan.maker(),
                     HotspotRung::Limits{},
                     lan.timers.delay()};
    void beacon() { world.onCredentials({"OSTREL-1234", crypto::SecureBytes::copyOf(ByteView())}); }
};

TEST(HotspotRungTest, ABeaconsHotspotIsJoinedAndItsRendezvousDialled) {
    HotspotClimb h;
    LadderDisposal disposal;
    auto running = h.rung.run(disposal);
    // Watching starts before advertising, and both happen before the first wait.
    EXPECT_EQ(h.world.calls, (std::vector<std::string>{"watch", "advertise AAAA host"}));
    h.beacon();
    EXPECT_EQ(h.world.calls.back(), "join OSTREL-1234");
    // Joining is not followed by dialling at once: the rendezvous is made only after the pause
    // below has passed.
    EXPECT_EQ(h.lan.rendezvous, nullptr);
    h.lan.timers.advance(2'000ms);  // the pause after joining
    ASSERT_NE(h.lan.rendezvous, nullptr);
    h.lan.publish({"BBBB"});
    h.lan.dials["BBBB"].complete(true);
    auto link = runTask(std::move(running));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->iConnected);
    // Still the last entry, so neither service was stopped after the join while the link is up.
    EXPECT_EQ(h.world.calls.back(), "join OSTREL-1234");
    // Takes down both layers, the LAN rendezvous and then the hotspot, whose stop is the last
    // entry in the log.
    runTask(link->cleanUp());
    EXPECT_TRUE(h.lan.stopped);
    EXPECT_EQ(h.world.calls.back(), "hotspot stop");
}

TEST(HotspotRungTest, NoBeaconWithinTheLimitOrAFailedJoinGivesNothing) {
    {
        HotspotClimb h;
        LadderDisposal disposal;
        auto running = h.rung.run(disposal);
        // Reaches the limit for hearing a beacon. No join appears in the log, and both services
        // are stopped, proximity before hotspot.
        h.lan.timers.advance(25'000ms);
        EXPECT_FALSE(runTask(std::move(running)));
        EXPECT_EQ(h.world.calls, (std::vector<std::string>{"watch", "advertise AAAA host", "proximity stop",
                                                           "hotspot stop"}));
    }
    HotspotClimb h;
    h.world.joins = false;
    LadderDisposal disposal;
    auto running = h.rung.run(disposal);
    h.beacon();
    // Ends without the clock being moved, so a failed join gives up straight away and does not
    // wait for a limit. The hotspot is still stopped, and no rendezvous is ever made.
    EXPECT_FALSE(runTask(std::move(running)));
    EXPECT_EQ(h.world.calls.back(), "hotspot stop");
    EXPECT_EQ(h.lan.rendezvous, nullptr);
}

}  // namespace
}  // namespace ostrel::link
