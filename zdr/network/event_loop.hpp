// zdr::network::event_loop: a fixed number of threads that all run one
// Asio I/O context, as a service (zdr/util/service.hpp).
//
// The service is named after the loop with " mux" appended ("clibroker"
// gives "clibroker mux"). Run starts one thread per slot with a work guard,
// so the threads stay in the context while nothing is pending; stop releases
// the guard, stops the context, joins every thread, then runs on the calling
// thread the handlers that became ready meanwhile (cancelled operations).
// A loop may be run and stopped any number of times; each run starts fresh
// threads with the same names.
//
// Threads are named "{service name}-{slot}". Linux keeps 15 bytes of a thread
// name, so a longer name keeps its "-{slot}" suffix and loses bytes of the
// service name instead (event_loop_thread_name), which keeps the names of one
// loop distinct.
//
// An exception that escapes a handler is logged ("caught exception in {}: {}"
// or "unknown exception caught in {}") and the thread runs the context
// again; a single-threaded loop restarts the context first.
//
// Stop must not be called from one of the loop's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "zdr/log/service.hpp"

namespace zdr::network {

// The operating-system name of slot `index`'s thread: "{name}-{index}", the
// name part shortened (at a character boundary) to fit 15 bytes.
[[nodiscard]] std::string event_loop_thread_name(std::string_view name, std::size_t index);

inline constexpr std::size_t max_thread_name_size = 15;

class event_loop final : public util::service {
public:
    event_loop(std::string_view name, std::uint64_t thread_count);
    ~event_loop() override;

    [[nodiscard]] boost::asio::io_context& context() noexcept { return io_; }
    [[nodiscard]] std::size_t thread_count() const noexcept { return slots_.size(); }

protected:
    void on_start(boost::system::error_code& ec) override;
    void on_stop() override;

private:
    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    struct thread_slot {
        std::optional<std::thread> thread;
        std::atomic<std::uint32_t> os_id{0};
    };

    void thread_main(std::size_t index);
    void stop_threads() noexcept;

    boost::asio::io_context io_;
    std::unique_ptr<work_guard> guard_;
    std::vector<thread_slot> slots_;
    const bool single_threaded_;
};

} // namespace zdr::network
