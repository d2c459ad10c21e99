/*
 * Routes the process's log records into one in-memory list that tests can query. The first capture
 * object starts the logger with a callback sink, which appends each record it is given under the
 * store's mutex. Readers flush the logger, then copy the list under that same mutex. Capture
 * objects hold no lines of their own, so making or clearing one also empties what another would
 * read.
 */
#include "tests/apps/crypto_feed/log_capture.hpp"

#include <mutex>
#include <thread>

#include "zdr/log/logger.hpp"
#include "zdr/log/record.hpp"

namespace zdr::test {

namespace {

struct store {
    std::mutex mutex;
    std::vector<log_line> lines;
};

// The logger started below runs until the process ends and may deliver
// after static destruction has begun: its store is never destroyed.
store& the_store()
{
    static store* const s = new store;
    return *s;
}

void keep(const zdr::log::record& rec, void* user)
{
    auto* s = static_cast<store*>(user);
    std::lock_guard lock{s->mutex};
    s->lines.push_back(log_line{rec.lvl, std::string{rec.message()}});
}

void start_logger_once()
{
    // The static's initialiser runs once, even if several threads arrive together, so the sink is
    // not added twice and no line is kept twice.
    static const bool started = [] {
        zdr::log::options o;
        o.log_level = zdr::log::level::detailed;
        o.flush_interval = 10;
        o.log_to_console = false;
        zdr::log::initialize("zdr_crypto_feed_tests", o);
        zdr::log::current_logger()->add_sink(zdr::log::callback_sink{&keep, &the_store()});
        return true;
    }();
    (void)started;
}

} // namespace

log_capture::log_capture()
{
    start_logger_once();
    clear();
}

void log_capture::clear()
{
    // Flushing first delivers pending records so that the clear drops them too. It must happen
    // before the lock is taken: keep() needs the same mutex to deliver.
    zdr::log::flush();
    std::lock_guard lock{the_store().mutex};
    the_store().lines.clear();
}

std::vector<log_line> log_capture::lines() const
{
    zdr::log::flush();
    std::lock_guard lock{the_store().mutex};
    return the_store().lines;
}

std::size_t log_capture::count(std::string_view text) const
{
    std::size_t n = 0;
    for (const auto& l : lines())
        if (l.message.find(text) != std::string::npos) ++n;
    return n;
}

std::size_t log_capture::count(zdr::log::level level, std::string_view text) const
{
    std::size_t n = 0;
    for (const auto& l : lines())
        if (l.level == level && l.message.find(text) != std::string::npos) ++n;
    return n;
}

bool log_capture::wait_for(std::string_view text, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (count(text) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the deadline catches a line that arrived during the final sleep, and lets
    // a zero time-out still check once.
    return count(text) > 0;
}

std::string log_capture::dump() const
{
    std::string out;
    for (const auto& l : lines()) {
        out += zdr::log::level_name(l.level);
        out += '\t';
        out += l.message;
        out += '\n';
    }
    return out;
}

} // namespace zdr::test
