#include "zdr/sys/system_info.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zdr::sys {

namespace {

// Ids are cached; a forked child must not keep its parent's. The generation
// changes in every child so that each thread reads its id again.
std::atomic<std::uint32_t> g_pid{0};
std::atomic<std::uint32_t> g_fork_generation{1};

void after_fork_in_child() noexcept
{
    g_pid.store(static_cast<std::uint32_t>(::getpid()), std::memory_order_relaxed);
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

void register_fork_handler() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, &after_fork_in_child); });
}

// Reads a whole small /proc file into `buf`; returns the length or -1.
// Signal-safe.
std::ptrdiff_t read_small_file(const char* path, char* buf, std::size_t size) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) return -1;
    std::size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = ::read(fd, buf + used, size - 1 - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf[used] = '\0';
    return static_cast<std::ptrdiff_t>(used);
}

// The number after "key" at the start of a line, or -1. Signal-safe.
long long find_number(const char* text, const char* key) noexcept
{
    const std::size_t key_len = std::strlen(key);
    const char* line = text;
    while (line != nullptr && *line != '\0') {
        if (std::strncmp(line, key, key_len) == 0) {
            const char* p = line + key_len;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p < '0' || *p > '9') return -1;
            long long v = 0;
            while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
            return v;
        }
        line = std::strchr(line, '\n');
        if (line != nullptr) ++line;
    }
    return -1;
}

void set_pair(memory_info& info, std::uint64_t used, std::uint64_t total) noexcept
{
    if (used > total) used = total = 0;
    info.used = used;
    info.total = total;
}

std::string g_os_text;
std::atomic<const char*> g_os_cached{nullptr};

} // namespace

std::uint32_t current_process_id() noexcept
{
    std::uint32_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        register_fork_handler();
        pid = static_cast<std::uint32_t>(::getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::uint32_t current_thread_id() noexcept
{
    thread_local std::uint32_t tid = 0;
    thread_local std::uint32_t generation = 0;
    const std::uint32_t current = g_fork_generation.load(std::memory_order_relaxed);
    if (generation != current) {
        register_fork_handler();
        tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        generation = current;
    }
    return tid;
}

bool is_debugger_present() noexcept
{
    char buf[8192];
    if (read_small_file("/proc/self/status", buf, sizeof buf) < 0) return false;
    return find_number(buf, "TracerPid:") > 0;
}

boost::system::error_code get_memory_status(memory_status& out) noexcept
{
    out = memory_status{};
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return {errno, boost::system::system_category()};
    const std::uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
    const std::uint64_t phys_total = static_cast<std::uint64_t>(si.totalram) * unit;
    std::uint64_t phys_available = (static_cast<std::uint64_t>(si.freeram) + si.bufferram) * unit;

    char buf[8192];
    if (read_small_file("/proc/meminfo", buf, sizeof buf) > 0) {
        const long long kb = find_number(buf, "MemAvailable:");
        if (kb >= 0) phys_available = static_cast<std::uint64_t>(kb) * 1024;
    }
    if (read_small_file("/proc/self/status", buf, sizeof buf) < 0) return {errno, boost::system::system_category()};
    const long long vm_kb = find_number(buf, "VmSize:");
    if (vm_kb < 0) return boost::system::errc::make_error_code(boost::system::errc::io_error);

    std::uint64_t vm_total = std::uint64_t{1} << 47; // user address space of x86-64 and arm64
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) vm_total = rl.rlim_cur;

    set_pair(out.vm, static_cast<std::uint64_t>(vm_kb) * 1024, vm_total);
    if (phys_available > phys_total)
        set_pair(out.physmem, 0, 0);
    else
        set_pair(out.physmem, phys_total - phys_available, phys_total);
    return {};
}

const std::string& os_description() noexcept
{
    static const std::string& text = []() -> const std::string& {
        std::string distro;
        try {
            std::ifstream in("/etc/os-release");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
                std::string v = line.substr(12);
                if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                    v = v.substr(1, v.size() - 2);
                distro = v;
                break;
            }
            if (distro.empty()) distro = "Linux unknown distribution";
            struct utsname u {};
            if (::uname(&u) == 0)
                g_os_text = distro + " (" + u.sysname + " " + u.release + ", " + u.machine + ")";
            else
                g_os_text = distro;
        } catch (...) {
            // Not enough memory: the text stays what was built so far.
        }
        g_os_cached.store(g_os_text.c_str(), std::memory_order_release);
        return g_os_text;
    }();
    return text;
}

const char* os_description_cached() noexcept { return g_os_cached.load(std::memory_order_acquire); }

void set_thread_name(std::string_view name) noexcept
{
    if (name.empty()) return;
    // Linux keeps 15 bytes and a terminating zero.
    char out[16];
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b0 = static_cast<unsigned char>(name[i]);
        std::size_t len = 0;
        if (b0 < 0x80)
            len = 1;
        else if (b0 >= 0xc2 && b0 <= 0xdf)
            len = 2;
        else if (b0 >= 0xe0 && b0 <= 0xef)
            len = 3;
        else if (b0 >= 0xf0 && b0 <= 0xf4)
            len = 4;
        bool valid = len != 0 && i + len <= name.size();
        for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(name[i + k]) & 0xc0) == 0x80;
        if (valid && len >= 3) {
            const auto b1 = static_cast<unsigned char>(name[i + 1]);
            if ((b0 == 0xe0 && b1 < 0xa0) || (b0 == 0xed && b1 > 0x9f) || (b0 == 0xf0 && b1 < 0x90) ||
                (b0 == 0xf4 && b1 > 0x8f))
                valid = false; // overlong form, surrogate or beyond U+10FFFF
        }
        const char* piece = valid ? name.data() + i : "\xef\xbf\xbd";
        const std::size_t piece_len = valid ? len : 3;
        if (n + piece_len > 15) break;
        std::memcpy(out + n, piece, piece_len);
        n += piece_len;
        i += valid ? len : 1;
    }
    out[n] = '\0';
    if (n != 0) ::pthread_setname_np(::pthread_self(), out);
}

std::string current_thread_name()
{
    char buf[64] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

std::uint64_t processor_quota() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::numeric_limits<std::uint64_t>::max();
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::uint64_t>(count) : std::numeric_limits<std::uint64_t>::max();
}

void unique_now(zdr::timespec& out) noexcept
{
    thread_local std::int64_t last_ticks = std::numeric_limits<std::int64_t>::min();
    struct ::timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t ticks = static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
    // A clock that stands still or steps back must not make the caller wait
    // (a step back may be hours): continue from the last value instead.
    if (ticks <= last_ticks) ticks = last_ticks + 1;
    last_ticks = ticks;
    std::int64_t sec = ticks / 10'000'000;
    std::int64_t rem = ticks % 10'000'000;
    if (rem < 0) {
        rem += 10'000'000;
        --sec;
    }
    out.tv_sec = sec;
    out.tv_nsec = rem * 100;
}

zdr::timespec unique_now() noexcept
{
    zdr::timespec t;
    unique_now(t);
    return t;
}

} // namespace zdr::sys
