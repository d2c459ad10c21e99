// Independent jobs of one call, spread over the handle's event-loop threads.
//
// A push does work that splits into independent jobs: checking one range of
// a column's rows, serialising one wave of shard requests. The calling thread
// and up to `helpers` threads of the event loop claim the jobs in index order
// from one counter; a helper claims one job per turn on the loop and queues
// itself again after it, so that other work posted to the loop meanwhile
// (the sends of a push) is not held back until every job is claimed; each
// helper, as it starts, wakes the next one while jobs are left, so the
// calling thread wakes one thread, not all of them. The calling thread always takes part, so the jobs finish
// even when every loop thread is busy elsewhere or the loop is not running:
// helpers that start late find nothing left to claim.
//
// A job's exception is kept and rethrown on the calling thread by finish()
// for that job. A job runs under the call deadline of the thread that made
// the fan-out (network/call_deadline.hpp), whichever thread runs it. Leaving the scope early (an exception, an early return)
// cancels the jobs nobody claimed yet and waits for the ones running, so a
// job never outlives what it refers to.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}

namespace zdr::client {

class handle;

class shared_jobs;

// Where a fan-out may find helper threads: none by default (the calling
// thread runs every job). With `board`, the fan-out also offers its jobs
// there while it runs, to a thread that waits for the work it belongs to.
struct worker_threads {
    boost::asio::io_context* io = nullptr;
    std::size_t helpers = 0;
    shared_jobs* board = nullptr;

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
    // Whether job `index` was claimed by some thread (it may still run).
    [[nodiscard]] bool claimed(std::size_t index) const noexcept;

private:
    friend class shared_jobs;
    struct state;
    // One turn of a loop thread: claims and runs one job, then queues itself
    // again; a helper's first turn first wakes the next helper, if any.
    struct helper {
        std::shared_ptr<state> s;
        bool first = false;
        void operator()() const;
    };
    std::shared_ptr<state> state_;
    shared_jobs* board_ = nullptr;
};

// Where a job running on another thread offers the jobs of its own
// fan-outs, one at a time, to the thread waiting for it: that thread claims
// them beside the job's helpers instead of sleeping. A fan-out taken back
// (when it is destroyed) waits for the jobs claimed from here as for any
// other. The job closes the board when it ends, however it ends.
class shared_jobs {
public:
    // Runs the offered fan-out's unclaimed jobs, waiting for one to be
    // offered first; false, without waiting, once the board is closed.
    bool help();
    void close();

private:
    friend class fan_out;
    void offer(const std::shared_ptr<fan_out::state>& s);
    void take_back(const fan_out::state* s) noexcept;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<fan_out::state> offered_;
    bool closed_ = false;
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
