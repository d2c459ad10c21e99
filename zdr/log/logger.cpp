/*
 * Moves log records from the calling threads to the outputs through two bounded queues of record
 * pointers, one for free records and one for filled ones. A log call passes through begin_record,
 * format_record and end_record, which queues the record or returns it to the pool; deliver_batch
 * takes queued records, offers them to the outputs and gives them back. The log_task thread drives
 * this through logger::flush, which other threads may also call. initialize and shutdown count
 * their calls, so the logger lives until the matching last shutdown, which stops the task before
 * it deletes the logger.
 */
#include "zdr/log/logger.hpp"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <thread>

#include "zdr/log/service.hpp"
#include "zdr/sys/seh.hpp"
#include "zdr/sys/system_info.hpp"

namespace zdr::log {

namespace {

// The log thread: delivers once at its start, then once after every wait.
class log_task final : public util::service {
public:
    log_task(const std::string& service_name, std::int64_t interval_ms)
        : util::service(service_name), task_name_(service_name + " task"), interval_ms_(interval_ms)
    {}
    // Joins the thread while on_stop can still be called; destroying a joinable std::thread would
    // end the process.
    ~log_task() override { stop(); }

protected:
    void on_start(boost::system::error_code&) override
    {
        {
            std::lock_guard guard(mutex_);
            // Set before the thread exists, or body() could see false after its first flush and
            // leave at once.
            keep_running_ = true;
        }
        try {
            thread_ = std::thread([this] { body(); });
        } catch (const std::system_error&) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }

    void on_stop() override
    {
        {
            // Changing the flag under the mutex keeps the notification from falling between the
            // waiter's test and its sleep. The join must come after the mutex is released, because
            // body() needs it to see the flag.
            std::lock_guard guard(mutex_);
            keep_running_ = false;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void body()
    {
        sys::set_thread_name(task_name_);
        sys::seh_translation_scope scope;
        for (;;) {
            try {
                if (logger* l = current_logger()) l->flush();
                // Locked only after the flush, so on_stop can change the flag during a slow
                // delivery. The test before the wait catches that case.
                std::unique_lock lock(mutex_);
                if (!keep_running_) break;
                if (interval_ms_ > 0)
                    wake_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [this] { return !keep_running_; });
                if (!keep_running_) break;
            } catch (const std::exception& e) {
                detail::log_message_at(level::error, "exception caught in {}: {}", task_name_, e.what());
            } catch (...) {
                detail::log_message_at(level::error, "unknown exception caught in {}", task_name_);
            }
        }
        detail::log_message(level::debug, "exiting {} thread", task_name_);
    }

    const std::string task_name_;
    const std::int64_t interval_ms_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool keep_running_ = false;
    std::thread thread_;
};

std::atomic<logger*> g_logger{nullptr};
log_task* g_task = nullptr;
std::mutex g_setup_mutex; // serialises initialize and shutdown
std::size_t g_setup_count = 0;
std::atomic<bool> g_console_added{false};
std::atomic<bool> g_syslog_warned{false};

// Records are reused, so these fields are overwritten on every call; owner stays as the
// constructor set it.
void stamp(record& rec, level lvl, std::uint32_t thread_id, std::uint32_t process_id, std::uint32_t flags) noexcept
{
    struct ::timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    rec.seconds = ts.tv_sec;
    rec.nanoseconds = ts.tv_nsec;
    rec.lvl = lvl;
    rec.thread_id = thread_id;
    rec.process_id = process_id;
    rec.flags = flags;
}

} // namespace

// ---------------------------------------------------------------------------
// Producer side.

bool record::vformat(fmt::string_view f, fmt::format_args args) noexcept
{
    // A reused record still holds its last message, and the inserter appends. Text beyond
    // max_message_size is cut and still counts as success.
    buffer.clear();
    try {
        fmt::vformat_to_n(std::back_inserter(buffer), max_message_size, f, args);
        return true;
    } catch (...) {
        buffer.clear();
        return false;
    }
}

namespace detail {

// A non-null result must go to end_record exactly once, or the record never returns to the pool.
// Null means there is nothing to log: no logger, a level below the minimum, or no free record.
record* begin_record(level lvl, const context_map& ctx) noexcept
{
    logger* l = g_logger.load(std::memory_order_acquire);
    if (l == nullptr || lvl < l->minimum_level()) return nullptr;
    record* rec = nullptr;
    if (!l->pool().acquire(rec)) return nullptr;
    stamp(*rec, lvl, sys::current_thread_id(), sys::current_process_id(), 0);
    try {
        rec->context = ctx;
    } catch (...) {
        rec->context.clear();
        l->pool().release(rec);
        return nullptr;
    }
    return rec;
}

bool format_record(record* rec, fmt::string_view f, fmt::format_args args) noexcept { return rec->vformat(f, args); }

void end_record(record* rec, bool ok) noexcept
{
    // The owner is used rather than g_logger, so the record goes back to the logger whose array
    // holds it.
    logger* l = rec->owner;
    if (ok)
        l->queue().push(rec);
    else
        l->pool().release(rec);
}

} // namespace detail

void logger::log_with_ids(level lvl, std::uint32_t thread_id, std::uint32_t process_id, std::uint32_t flags,
                          const context_map& ctx, std::string_view message) noexcept
{
    if (lvl < minimum_level_) return;
    record* rec = nullptr;
    if (!pool_.acquire(rec)) return;
    stamp(*rec, lvl, thread_id, process_id, flags);
    try {
        rec->context = ctx;
    } catch (...) {
        rec->context.clear();
        pool_.release(rec);
        return;
    }
    // The message is an argument, not the format string, so braces in it are copied as plain text.
    if (rec->vformat("{}", fmt::make_format_args(message)))
        queue_.push(rec);
    else
        pool_.release(rec);
}

// ---------------------------------------------------------------------------
// The logger.

logger::logger(level minimum_level) : minimum_level_(minimum_level), records_(std::make_unique<record[]>(record_count))
{
    for (std::size_t i = 0; i < record_count; ++i) {
        records_[i].owner = this;
        pool_.release(&records_[i]);
    }
    pending_.reserve(batch_size);
    batch_.reserve(batch_size);
}

logger::~logger()
{
    // Must precede the lock below, since flush() takes the same non-recursive mutex. Records still
    // refused here are dropped; their memory belongs to records_, so the pointers need no delete.
    flush();
    std::lock_guard guard(outputs_mutex_);
    outputs_.clear();
    pending_.clear();
    record* r = nullptr;
    while (queue_.pop(r)) {}
}

std::uint64_t logger::add_sink(sink target)
{
    std::lock_guard guard(outputs_mutex_);
    const std::uint64_t id = next_output_id_.fetch_add(1);
    outputs_.emplace(id, output{std::move(target)});
    return id;
}

void logger::flush()
{
    std::lock_guard guard(outputs_mutex_);
    // With 2500 records queued and an output accepting, the passes take 1000, 1000 and 500, and
    // the short one ends the loop. With exactly 2000, a third, empty pass ends it.
    while (!deliver_batch()) {}
    for (auto& [id, out] : outputs_) flush_sink(out.target);
    flush_count_.fetch_add(1, std::memory_order_release);
}

bool logger::deliver_batch()
{
    // Refused records go first to keep their order: 300 pending ones leave room for 700 from the
    // queue.
    batch_.assign(pending_.begin(), pending_.end());
    record* r = nullptr;
    while (batch_.size() < batch_size && queue_.pop(r)) batch_.push_back(r);
    if (batch_.empty()) {
        pending_.clear();
        return true;
    }

    std::size_t accepted = 0;
    for (auto& [id, out] : outputs_) {
        out.accepted_last = deliver_to_sink(batch_, out.target);
        if (out.accepted_last) ++accepted;
    }

    // With no outputs at all the batch is not kept: it falls through to the release below, so the
    // pool refills.
    if (accepted == 0 && !outputs_.empty()) {
        // Nothing is lost yet: the batch is offered again, first, next time.
        if (pending_.empty())
            std::fprintf(stderr, "zdr log: could not deliver %zu log message(s) to any sink, will retry\n",
                         batch_.size());
        // Kept records stay out of the pool, so lasting refusal can leave log calls without a free
        // record. Returning true stops flush() from offering the same batch in an endless loop.
        pending_.swap(batch_);
        return true;
    }

    // An output that refused a batch that others took never sees those
    // records: say so once per run of refusals of that output.
    for (auto& [id, out] : outputs_) {
        if (out.accepted_last) {
            out.losing = false;
        } else if (!out.losing) {
            out.losing = true;
            std::fprintf(stderr,
                         "zdr log: sink %llu refused %zu log message(s) that other sinks accepted, they are lost for "
                         "it\n",
                         static_cast<unsigned long long>(id), batch_.size());
        }
    }

    const bool full = batch_.size() >= batch_size;
    pending_.clear();
    // Released only after the last output has seen the batch, because another thread may refill a
    // record as soon as it is in the pool.
    for (record* rec : batch_) pool_.release(rec);
    batch_.clear();
    return !full;
}

logger* current_logger() noexcept { return g_logger.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Set-up and shutdown.

void initialize(const std::string& application_name, const options& opts)
{
    std::lock_guard guard(g_setup_mutex);
    // A later call only adds outputs; the level and flush interval of the first call stay in
    // force.
    if (g_logger.load() != nullptr) {
        ++g_setup_count;
    } else {
        g_console_added = false;
        g_syslog_warned = false;
        // Published before the task starts, so the thread's first pass finds a logger to flush.
        g_logger.store(new logger(opts.log_level), std::memory_order_release);
        g_setup_count = 1;
        g_task = new log_task("async log", opts.flush_interval);
        (void)g_task->run(); // a failed start is logged; records then wait for flush()
    }
    logger* l = g_logger.load();

    if (!opts.log_directory.empty()) {
        std::filesystem::path file =
            opts.log_directory / (application_name + (opts.json_file_output ? ".json" : ".log"));
        if (opts.json_file_output) {
            l->add_sink(sink{std::in_place_type<json_file_sink>, file});
            detail::log_message(level::info, "will log to the file {} in JSON format", file);
        } else {
            l->add_sink(sink{std::in_place_type<file_sink>, file});
            detail::log_message(level::info, "will log to the file {}", file);
        }
    }
    if (opts.log_to_console && !g_console_added.exchange(true)) {
        l->add_sink(sink{std::in_place_type<console_sink>});
        detail::log_message(level::info, "will log to the console");
    }
    if (opts.log_to_syslog && !g_syslog_warned.exchange(true))
        detail::log_message(level::warning, "logging to syslog is not supported by this platform");
}

void shutdown()
{
    std::lock_guard guard(g_setup_mutex);
    // An extra shutdown() is ignored, which keeps the unsigned count from wrapping below zero.
    // After two initialize() calls, the first shutdown() lowers the count to 1 and returns; the
    // second tears down.
    if (g_setup_count == 0) return;
    if (--g_setup_count != 0 || g_logger.load() == nullptr) return;
    if (g_task != nullptr) {
        // Joins the log thread before the logger it uses is deleted. The logger is still published
        // here, so the messages about stopping are queued for its final flush.
        g_task->stop();
        delete g_task;
        g_task = nullptr;
    }
    logger* l = g_logger.exchange(nullptr, std::memory_order_acq_rel);
    delete l; // flushes once more: the log thread's last records go out
    g_console_added = false;
    g_syslog_warned = false;
}

void flush() noexcept
{
    if (logger* l = g_logger.load(std::memory_order_acquire)) {
        try {
            l->flush();
        } catch (...) {
            // A lock failure: nothing is delivered now; the log thread retries.
        }
    }
}

} // namespace zdr::log
