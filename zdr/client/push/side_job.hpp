// One job on a thread of its own while the calling thread works on: a push
// while the next rows are read, the read of the next batch while the last
// is converted.
//
// The job runs under the caller's call deadline (call_deadline.hpp) and
// with the names of the caller's API calls (error_context.hpp), as it would
// on the caller's thread. When no thread can be started it runs at once on
// the caller's. The job keeps its results where the caller reads them once
// wait() has returned; its exception is thrown again by wait(). At most one
// job runs at a time; the destructor waits for it (dropping its exception).
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace zdr::client {

class side_job {
public:
    side_job() = default;
    side_job(const side_job&) = delete;
    side_job& operator=(const side_job&) = delete;
    ~side_job();

    // Whether a job was started and not yet waited for.
    [[nodiscard]] bool busy() const noexcept { return busy_; }

    // Starts `job`; the one before must have been waited for.
    void start(std::function<void()> job);
    void wait();

private:
    void run(const std::function<void()>& job) noexcept;

    std::thread thread_;
    bool busy_ = false;
    std::exception_ptr failure_;
};

} // namespace zdr::client
