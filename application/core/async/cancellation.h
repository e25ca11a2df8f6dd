#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "application/core/async/worker_pool.h"

namespace ostrel {

// The work was called off before it finished.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// What an off-thread job looks at between its steps to learn that it is no longer wanted.
// Copies share one flag; safe to read from any thread.
class CancelToken {
public:
    bool isCancelled() const { return m_flag && m_flag->load(std::memory_order_relaxed); }
    void throwIfCancelled() const {
        if (isCancelled()) throw Cancelled();
    }

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Owned by whoever starts off-thread jobs (a screen, a state holder); cancelling it, or
// destroying it with its owner, calls off every job started with its token. `renew`
// cancels those and hands out a fresh token for the next ones.
class CancelSource {
public:
    CancelSource() = default;
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;
    ~CancelSource() { cancel(); }

    CancelToken token() const { return CancelToken(m_flag); }
    void cancel() { m_flag->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }
    // Cancels the jobs started so far and returns a token for new ones.
    CancelToken renew() {
        cancel();
        m_flag = std::make_shared<std::atomic<bool>>(false);
        return token();
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(false);
};

namespace detail {

template <class Job>
using WorkerResult = std::invoke_result_t<Job&, const CancelToken&>;

// Starts `job(token)` on the worker pool, unless the token is already cancelled by the
// time a worker takes it up.
template <class Job>
QFuture<std::shared_ptr<WorkerOutcome<WorkerResult<Job>>>> startOnWorkers(CancelToken token, Job job) {
    return startOnWorkers([job = std::move(job), token]() mutable -> WorkerResult<Job> {
        token.throwIfCancelled();
        return job(token);
    });
}

// The job's result on the caller's thread: Cancelled once the token is, else what it
// returned or threw.
template <class Result>
Result takeOutcome(const CancelToken& token, const std::shared_ptr<WorkerOutcome<Result>>& outcome) {
    token.throwIfCancelled();
    return takeOutcome<Result>(outcome);
}

}  // namespace detail

// Runs `job(token)` on the worker pool and resumes the caller on its own thread with the
// result. The job must own what it touches (copies captured by value, never references
// to state the loop changes), and should call `token.throwIfCancelled()` between steps.
// Once the token is cancelled the caller gets Cancelled, also when the job finished
// anyway (its result is then dropped). Any other exception of the job reaches the caller
// unchanged.
template <class Job>
auto runOnWorkers(CancelToken token, Job job) -> QCoro::Task<detail::WorkerResult<Job>> {
    using Result = detail::WorkerResult<Job>;
    token.throwIfCancelled();
    // A named future: see the note on GCC 12 and co_await temporaries in detach.h.
    QFuture<std::shared_ptr<detail::WorkerOutcome<Result>>> future = detail::startOnWorkers(token, std::move(job));
    std::shared_ptr<detail::WorkerOutcome<Result>> outcome = co_await future;
    co_return detail::takeOutcome<Result>(token, outcome);
}

// The worker jobs of an object whose jobs read its members or what it refers to (a file
// store, a crypto backend) rather than copies. The object keeps one of these as its last
// member, so that on its way out the jobs are called off and the ones already running
// are waited for while everything they read is still there. A caller still awaiting a job
// then gets Cancelled, and must not touch the object after its wait.
class WorkerJobs {
public:
    WorkerJobs() = default;
    WorkerJobs(const WorkerJobs&) = delete;
    WorkerJobs& operator=(const WorkerJobs&) = delete;
    ~WorkerJobs() { cancelAndJoin(); }

    // As runOnWorkers, under this object's token.
    template <class Job>
    auto run(Job job) -> QCoro::Task<detail::WorkerResult<Job>> {
        using Result = detail::WorkerResult<Job>;
        const CancelToken token = m_cancel.token();
        token.throwIfCancelled();
        QFuture<std::shared_ptr<detail::WorkerOutcome<Result>>> future = detail::startOnWorkers(token, std::move(job));
        std::erase_if(m_running, [](const QFuture<void>& held) { return held.isFinished(); });
        m_running.push_back(QFuture<void>(future));
        // Nothing of this object is touched after the wait: it may be gone by then.
        std::shared_ptr<detail::WorkerOutcome<Result>> outcome = co_await future;
        co_return detail::takeOutcome<Result>(token, outcome);
    }

    // Calls off every job and returns once none is running. A job not started yet is
    // taken off the pool and ends at once.
    void cancelAndJoin() {
        m_cancel.cancel();
        std::vector<QFuture<void>> running;
        running.swap(m_running);
        for (QFuture<void>& job : running) job.waitForFinished();
    }

private:
    CancelSource m_cancel;
    std::vector<QFuture<void>> m_running;
};

}  // namespace ostrel
