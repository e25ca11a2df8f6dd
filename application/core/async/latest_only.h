#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

// Lets only the newest of overlapping loads count: a search run again on every typed
// letter, a tree reloaded twice in a row. Each `run` supersedes every run started before
// it; a superseded run yields nothing when it ends (whether it ends first or last, with a
// value or an error), so a slow early answer never overwrites a newer one.
//
//     std::optional<Results> found = co_await m_latest.run(search(text));
//     if (!found) co_return;  // a newer search is on its way
//
// Destroying the helper (with the screen that owns it) supersedes the runs in flight.
class LatestOnly {
public:
    LatestOnly() = default;
    LatestOnly(const LatestOnly&) = delete;
    LatestOnly& operator=(const LatestOnly&) = delete;
    ~LatestOnly() { supersede(); }

    template <class T>
    QCoro::Task<std::optional<T>> run(QCoro::Task<T> load) {
        // The counter, not `this`: the helper may be gone when the load ends.
        const std::shared_ptr<std::uint64_t> counter = m_counter;
        const std::uint64_t mine = ++*counter;
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(load));
        } catch (...) {
            if (*counter != mine) co_return std::nullopt;
            throw;
        }
        if (*counter != mine) co_return std::nullopt;
        co_return value;
    }

    // Makes every run in flight count as superseded (the screen was cleared).
    void supersede() { ++*m_counter; }

private:
    std::shared_ptr<std::uint64_t> m_counter = std::make_shared<std::uint64_t>(0);
};

}  // namespace ostrel
