// The process-wide asynchronous logger.
//
// Log calls (log.hpp) take a free record from a pool of 10000, fill it and
// queue it; neither step takes a lock or waits. A log thread, run as the
// service "async log", delivers the queued records to the outputs in
// batches of up to 1000, every `flush_interval` milliseconds; any thread may
// deliver at once with zdr::log::flush(). Deliveries run under the output
// table's mutex, so they never overlap and the queue has one consumer.
//
// A batch that no output accepts is kept and offered again first; the first
// refusal after a success is reported once on standard error. An output
// that refuses while another accepts loses that batch; that loss too is
// reported once on standard error per run of refusals of that output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zdr/log/bounded_queue.hpp"
#include "zdr/log/log.hpp"
#include "zdr/log/record.hpp"
#include "zdr/log/sink.hpp"

namespace zdr::log {

struct options {
    level log_level = level::info;
    std::int64_t flush_interval = 3000;  // milliseconds; <= 0: deliver continuously
    std::filesystem::path log_directory; // empty: no log file
    bool log_to_console = false;
    bool log_to_syslog = false; // refused on this platform (a warning is logged)
    bool json_file_output = false;
};

inline constexpr std::size_t record_count = 10000;
inline constexpr std::size_t batch_size = 1000;

class record_pool {
public:
    record_pool() : free_(record_count) {}
    bool acquire(record*& out) noexcept { return free_.pop(out); }
    void release(record* r) noexcept { free_.push(r); }

private:
    bounded_queue<record*> free_;
};

class record_queue {
public:
    record_queue() : queue_(record_count) {}
    // Cannot fail: the queue holds as many pointers as there are records.
    void push(record* r) noexcept { queue_.push(r); }
    bool pop(record*& out) noexcept { return queue_.pop(out); }

private:
    bounded_queue<record*> queue_;
};

class alignas(64) logger {
public:
    explicit logger(level minimum_level);
    ~logger();
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    [[nodiscard]] level minimum_level() const noexcept { return minimum_level_; }
    record_pool& pool() noexcept { return pool_; }
    record_queue& queue() noexcept { return queue_; }

    std::uint64_t add_sink(sink output);
    // Delivery passes until the queue is drained or every output refuses,
    // then a flush of every output. Takes the output-table mutex.
    void flush();
    // Number of completed flush() calls (the log thread's included).
    [[nodiscard]] std::uint64_t flush_count() const noexcept { return flush_count_.load(std::memory_order_acquire); }
    // One pass; the output-table mutex must be held. True when delivery is
    // finished for now.
    bool deliver_batch();

    // Steps of a log call for callers that supply the ids and flags themselves.
    void log_with_ids(level lvl, std::uint32_t thread_id, std::uint32_t process_id, std::uint32_t flags,
                      const context_map& ctx, std::string_view message) noexcept;

private:
    struct output {
        sink target;
        bool accepted_last = false;
        bool losing = false; // refused a batch that another output accepted
    };

    const level minimum_level_;
    std::unique_ptr<record[]> records_;
    record_pool pool_;
    record_queue queue_;
    std::mutex outputs_mutex_;
    std::map<std::uint64_t, output> outputs_;
    std::atomic<std::uint64_t> next_output_id_{0};
    std::atomic<std::uint64_t> flush_count_{0};
    std::vector<record*> pending_;
    std::vector<record*> batch_;
};

void initialize(const std::string& application_name, const options& opts);
void shutdown();
void flush() noexcept;

// The current logger, or null. Valid until the last shutdown().
[[nodiscard]] logger* current_logger() noexcept;

} // namespace zdr::log
