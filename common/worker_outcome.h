// What a job run on another thread returned or threw.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel {

// What a job returned (true for a job that returns nothing) or threw, kept on the thread
// that ran it and handed back to the one awaiting it, so that an exception never escapes
// on a worker. The application's worker pool and the link's jobs (share files, share
// sessions) both hand results back this way.
template <class Result>
struct WorkerOutcome {
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
    std::exception_ptr error;
};

// Runs `job` where it is called and keeps what it returns or throws.
template <class Job>
void captureOutcome(Job& job, WorkerOutcome<std::invoke_result_t<Job&>>& out) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
            job();
            out.value.emplace(true);
        } else {
            out.value.emplace(job());
        }
    } catch (...) {
        out.error = std::current_exception();
    }
}

// The job's result on the awaiting thread: what it returned, or its exception rethrown.
template <class Result>
Result unwrapOutcome(WorkerOutcome<Result>& outcome) {
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>) return std::move(*outcome.value);
}

}  // namespace ostrel
