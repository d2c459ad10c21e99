// Independent jobs of one call, spread over the handle's event-loop threads.
//
// A push does work that splits into independent jobs: checking one range of
// a column's rows, serialising one wave of shard requests. The calling thread
// and up to `helpers` threads of the event loop claim the jobs in index order
// from one counter; a helper claims one job per turn on the loop and queues
// itself again after it, so that other work posted to the loop meanwhile
// (the sends of a push) is not held back until every job is claimed. The calling thread always takes part, so the jobs finish
// even when every loop thread is busy elsewhere or the loop is not running:
// helpers that start late find nothing left to claim.
//
// A job's exception is kept and rethrown on the calling thread by finish()
// for that job. Leaving the scope early (an exception, an early return)
// cancels the jobs nobody claimed yet and waits for the ones running, so a
// job never outlives what it refers to.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace zdr::client {

class handle;

// Where a fan-out may find helper threads: none by default (the calling
// thread runs every job).
struct worker_threads {
    boost::asio::io_context* io = nullptr;
    std::size_t helpers = 0;

    // The threads of the handle's event loop, no more than the processors
    // the process may use leave beside the calling thread (one at least).
    [[nodiscard]] static worker_threads of(handle& h) noexcept;
    // One helper fewer (while there are two or more), for jobs that run
    // while their own results are being sent: a processor is left for the
    // loop's sends, which would otherwise wait behind the helpers' turns.
    [[nodiscard]] worker_threads beside_sends() const noexcept;
};

class fan_out {
public:
    using job = std::function<void(std::size_t)>;

    // Jobs 0 .. count-1; helpers are asked for only when there are at least
    // two jobs, or with `help_single_job` when there is one: a job the
    // calling thread wants done beside work of its own before it waits.
    fan_out(worker_threads workers, std::size_t count, job work, bool help_single_job = false);
    fan_out(const fan_out&) = delete;
    fan_out& operator=(const fan_out&) = delete;
    ~fan_out();

    // Runs unclaimed jobs on the calling thread until job `index` is done,
    // then rethrows its exception, if any.
    void finish(std::size_t index);
    // finish() of every job in index order: the first failed job's exception.
    void finish_all();

private:
    struct state;
    std::shared_ptr<state> state_;
};

// `rows` cut into `jobs` ranges of at least about `grain` rows each (one at
// least, at most `max_jobs`), in row order: range i is [begin(i), begin(i + 1)).
struct row_ranges {
    std::size_t rows = 0;
    std::size_t jobs = 1;

    row_ranges(std::size_t row_count, std::size_t grain, std::size_t max_jobs) noexcept;
    [[nodiscard]] std::size_t begin(std::size_t job) const noexcept
    {
        return rows / jobs * job + rows % jobs * job / jobs;
    }
};

} // namespace zdr::client
