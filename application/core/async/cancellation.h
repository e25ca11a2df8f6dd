#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and concurrency headers
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#endif

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

// Runs `job(token)` on the worker pool and resumes the caller on its own thread with the
// result. The job must own what it touches (copies captured by value, never references
// to state the loop changes), and should call `token.throwIfCancelled()` between steps.
// Once the token is cancelled the caller gets Cancelled, also when the job finished
// anyway (its result is then dropped). Any other exception of the job reaches the caller
// unchanged.
template <class Job>
auto runOnWorkers(CancelToken token, Job job) -> QCoro::Task<std::invoke_result_t<Job&, const CancelToken&>> {
    using Result = std::invoke_result_t<Job&, const CancelToken&>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    token.throwIfCancelled();
    auto work = [job = std::move(job), token]() mutable {
        auto out = std::make_shared<Outcome>();
        try {
            token.throwIfCancelled();
            if constexpr (std::is_void_v<Result>) {
                job(token);
                out->value.emplace(true);
            } else {
                out->value.emplace(job(token));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        return out;
    };
    // A named future: see the note on GCC 12 and co_await temporaries in detach.h.
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run(std::move(work));
    std::shared_ptr<Outcome> outcome = co_await future;
    token.throwIfCancelled();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*outcome->value);
}

}  // namespace ostrel
