// A logger set up for one test, with an output that keeps every delivered
// record. The log thread delivers once when it starts and then waits an
// hour, so the test decides when records are delivered (zdr::log::flush).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zdr/log/logger.hpp"

namespace zdr::test {

struct captured_line {
    zdr::log::level lvl;
    std::string message;
};

class log_capture {
public:
    explicit log_capture(zdr::log::level minimum = zdr::log::level::detailed, bool add_output = true)
    {
        zdr::log::options opts;
        opts.log_level = minimum;
        opts.flush_interval = 3600 * 1000;
        zdr::log::initialize("zdr_test", opts);
        // Wait for the log thread's first delivery, after which it sleeps;
        // then drop what the set-up logged after that delivery (no output
        // exists yet, so a flush returns those records to the pool).
        while (zdr::log::current_logger()->flush_count() == 0) std::this_thread::yield();
        zdr::log::flush();
        if (add_output) zdr::log::current_logger()->add_sink(zdr::log::sink{zdr::log::callback_sink{&on_record, this}});
    }
    ~log_capture() { zdr::log::shutdown(); }

    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Delivers what is queued and returns every line seen so far.
    std::vector<captured_line> lines()
    {
        zdr::log::flush();
        std::lock_guard guard(mutex_);
        return lines_;
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (auto& l : lines()) out.push_back(l.message);
        return out;
    }
    void clear()
    {
        zdr::log::flush();
        std::lock_guard guard(mutex_);
        lines_.clear();
    }

private:
    static void on_record(const zdr::log::record& rec, void* self)
    {
        auto* me = static_cast<log_capture*>(self);
        std::lock_guard guard(me->mutex_);
        me->lines_.push_back({rec.lvl, std::string(rec.message())});
    }

    std::mutex mutex_;
    std::vector<captured_line> lines_;
};

} // namespace zdr::test
