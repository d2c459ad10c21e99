/*
 * Runs a cluster of node doubles in a forked child and steers it by signals. The constructor
 * blocks until the child has sent its URI and a newline through a pipe; the child then sleeps in
 * pause() until a signal ends it. The other methods act on pid_ alone, which stays -1 if no fork
 * took place.
 */
#include "bench/support/forked_ring.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tests/support/node/node_server.hpp"

namespace zdr::bench {

namespace {

// A CPU list ("4-7", "4,6,8-9") as a set; false when it is malformed or empty.
bool parse_cpus(std::string_view list, cpu_set_t& set)
{
    CPU_ZERO(&set);
    const auto number = [](std::string_view text, int& out) {
        // At most four digits, so the sum below cannot overflow; the empty check rejects "4-",
        // "-7" and "4,,6".
        if (text.empty() || text.size() > 4) return false;
        out = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        // CPU_SET has room only for numbers below CPU_SETSIZE.
        return out < CPU_SETSIZE;
    };
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        // Without a dash, substr(0, npos) is the whole item: "6" gives first = last = 6, "8-9"
        // gives 8 and 9.
        if (!number(item.substr(0, dash), first)) return false;
        last = first;
        if (dash != std::string_view::npos && !number(item.substr(dash + 1), last)) return false;
        if (last < first) return false;
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    }
    return CPU_COUNT(&set) > 0;
}

} // namespace

forked_ring::forked_ring(const test::node::node_options& options, const std::string& cpus)
{
    cpu_set_t pinned;
    if (!cpus.empty() && !parse_cpus(cpus, pinned)) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid_ == 0) {
        ::close(fds[0]);
        // A benchmark that dies without its destructor takes its ring along.
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come;
        // a changed parent id shows it.
        if (::getppid() != parent) std::_Exit(1);
        // Threads inherit the mask of the thread that starts them.
        if (!cpus.empty() && ::sched_setaffinity(0, sizeof pinned, &pinned) != 0) std::_Exit(1);
        test::node::node_cluster cluster{options};
        // The newline marks a complete URI, so the parent can tell it from one cut short.
        const std::string uri = cluster.uri() + "\n";
        (void)!::write(fds[1], uri.data(), uri.size());
        ::close(fds[1]);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    char buffer[512];
    // With the parent's write end closed, read returns 0 if the child exits early instead of
    // blocking forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        uri_.append(buffer, static_cast<std::size_t>(n));
        if (uri_.ends_with("\n")) break;
    }
    ::close(fds[0]);
    if (uri_.ends_with("\n"))
        uri_.pop_back();
    else
        uri_.clear(); // the child ended before it told its URI
}

bool forked_ring::stop()
{
    // kill() takes -1 as every process it may signal, so the pid is checked first.
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    pid_t got = -1;
    // WUNTRACED makes waitpid return on a stop, not only on an exit.
    while ((got = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {}
    return got == pid_ && WIFSTOPPED(status);
}

bool forked_ring::resume() { return pid_ > 0 && ::kill(pid_, SIGCONT) == 0; }

forked_ring::~forked_ring()
{
    // Also runs when the URI is empty but a child was forked; waitpid reaps it so that no zombie
    // remains.
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

} // namespace zdr::bench
