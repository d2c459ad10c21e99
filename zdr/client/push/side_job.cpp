/*
 * Runs one job on its own thread and hands its exception back to the thread that waits. start()
 * launches the job, run() catches what it throws into failure_, and wait() joins and then
 * rethrows; the join is what lets failure_ be read without a lock.
 */
#include "zdr/client/push/side_job.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zdr/network/call_deadline.hpp"
#include "zdr/sys/error_context.hpp"

namespace zdr::client {

side_job::~side_job()
{
    if (thread_.joinable()) thread_.join();
}

void side_job::start(std::function<void()> job)
{
    const network::call_deadline_point deadline = network::current_call_deadline();
    const api::error_context_state& context = api::error_context();
    std::vector<std::string_view> names(context.entries.begin(),
                                        context.entries.begin() + static_cast<std::ptrdiff_t>(context.depth));
    failure_ = nullptr;
    busy_ = true;
    try {
        // The job is captured by copy, not moved, so that the fallback below still has it when the
        // thread cannot be started.
        thread_ = std::thread{[this, deadline, names = std::move(names), job] {
            const network::adopted_call_deadline call{deadline};
            std::vector<std::unique_ptr<api::error_context_scope>> scopes;
            try {
                for (const std::string_view name : names)
                    scopes.push_back(std::make_unique<api::error_context_scope>(name));
            } catch (const std::bad_alloc&) {
                // The job runs all the same; its log lines lack the names.
            }
            run(job);
            while (!scopes.empty()) scopes.pop_back(); // innermost first
        }};
    } catch (const std::system_error&) {
        // thread_ stays empty here, so wait() skips the join but still clears busy_ and throws a
        // stored failure.
        run(job);
    }
}

void side_job::wait()
{
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void side_job::run(const std::function<void()>& job) noexcept
{
    try {
        job();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

} // namespace zdr::client
