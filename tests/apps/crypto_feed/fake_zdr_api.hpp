// A recording double of the C API entry points the feed handler calls.
//
// Every call is recorded with its arguments as text; batch pushes are also
// deep-copied (rows, time stamps, every column) while the call runs, as the
// real API reads them only then. A test may make any call fail by setting a
// failure rule. The state is process-wide and guarded by a mutex: the writing
// thread pushes while the test thread reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::test {

struct api_call {
    std::string function;
    std::vector<std::string> args;
};

struct pushed_column {
    std::string name;
    std::int32_t type = -1;
    std::vector<double> doubles;
    std::vector<std::int64_t> integers;
    std::vector<std::string> texts;
};

struct pushed_table {
    std::string name;
    std::int32_t mode = -1;
    std::vector<zdr::timespec> timestamps;
    std::vector<pushed_column> columns;

    [[nodiscard]] std::size_t rows() const noexcept { return timestamps.size(); }
    [[nodiscard]] const pushed_column& column(const std::string& n) const;
};

// Returns the result of the call: 0 to let it succeed.
using failure_rule = std::function<zdr_error_t(const api_call&)>;

class fake_api {
public:
    static fake_api& instance();

    void reset();
    void set_failure_rule(failure_rule rule);
    // A frozen cluster: every push waits for the handle's time-out (the last
    // zdr_option_set_timeout), outside the double's lock, then fails with
    // 0xd200000a.
    void freeze(bool frozen) noexcept { frozen_.store(frozen); }
    [[nodiscard]] bool frozen() const noexcept { return frozen_.load(); }
    void set_timeout(std::int32_t ms) noexcept { timeout_ms_.store(ms); }
    [[nodiscard]] std::int32_t timeout_ms() const noexcept { return timeout_ms_.load(); }

    [[nodiscard]] std::vector<api_call> calls() const;
    [[nodiscard]] std::vector<pushed_table> pushes() const;
    [[nodiscard]] std::size_t open_handles() const;

    // Used by the entry points.
    zdr_error_t record(api_call call);
    zdr_error_t record_push(api_call call, pushed_table table);
    bool valid(zdr_handle_t h) const;
    zdr_handle_t open();
    void close(zdr_handle_t h);

private:
    mutable std::mutex mutex_;
    std::vector<api_call> calls_;
    std::vector<pushed_table> pushes_;
    failure_rule rule_;
    std::vector<std::uintptr_t> handles_;
    std::deque<std::array<std::uint64_t, 8>> blocks_; // never shrinks
    std::atomic<bool> frozen_{false};
    std::atomic<std::int32_t> timeout_ms_{60000};
};

} // namespace zdr::test
