// Queries of the running system shared by the whole library: process and
// thread ids (stamped into every log record), debugger detection, memory
// status and operating-system text (printed by the fatal-error dump and
// reported as the client's platform), thread names and a processor limit.
//
// Everything here may be called from any thread at any time. The functions
// marked "signal-safe" allocate nothing and only make async-signal-safe
// system calls, so the fault handler may use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "zdr/time/timespec.hpp"

namespace zdr {

struct memory_info {
    std::uint64_t used = 0;
    std::uint64_t total = 0;
};

struct memory_status {
    memory_info vm;      // the process's address space
    memory_info physmem; // the machine's physical memory
};

} // namespace zdr

namespace zdr::sys {

// Ids of the operating system; cached, and refreshed in a forked child.
[[nodiscard]] std::uint32_t current_process_id() noexcept;
[[nodiscard]] std::uint32_t current_thread_id() noexcept;

// True when a tracer (debugger) is attached: TracerPid in /proc/self/status.
[[nodiscard]] bool is_debugger_present() noexcept;

// vm: used = the process's virtual size (VmSize), total = its address-space
// limit (RLIMIT_AS, or the 47-bit user address space when unlimited).
// physmem: used = total minus available (MemAvailable, else free + buffers),
// total = the machine's RAM. A pair whose used value would exceed its total
// is set to 0 and 0. On failure all four are 0 and the error is returned.
// Signal-safe.
boost::system::error_code get_memory_status(memory_status& out) noexcept;

// "PRETTY_NAME of /etc/os-release (sysname release, machine)", for example
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64, x86_64)". Without an
// os-release file the distribution part is "Linux unknown distribution".
// Never fails. Computed once and cached.
[[nodiscard]] const std::string& os_description() noexcept;
// The cached text as a NUL-terminated string for the fault handler; null
// until os_description() was called once.
[[nodiscard]] const char* os_description_cached() noexcept;

// Names the calling thread. Linux keeps 15 bytes of a thread name: the name
// is cut at a character boundary within them; invalid UTF-8 bytes become
// U+FFFD first. An empty name leaves the thread's name unchanged.
void set_thread_name(std::string_view name) noexcept;
// The calling thread's name, empty when it cannot be read.
[[nodiscard]] std::string current_thread_name();

// A limit on the processors this process may use: the size of its CPU
// affinity mask (the largest value when it cannot be read). Callers take
// the smaller of this and std::thread::hardware_concurrency().
[[nodiscard]] std::uint64_t processor_quota() noexcept;

// The wall-clock time in 100-nanosecond steps, strictly later than the value
// the calling thread got from its previous call. When the clock has not
// advanced (or was set back), the result is the previous value plus 100 ns:
// the call never waits for the clock to catch up.
void unique_now(zdr::timespec& out) noexcept;
[[nodiscard]] zdr::timespec unique_now() noexcept;

} // namespace zdr::sys
