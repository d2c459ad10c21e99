#include "bench/support/forked_ring.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/node/node_server.hpp"

namespace zdr::bench {

forked_ring::forked_ring(const test::node::node_options& options)
{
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
        if (::getppid() != parent) std::_Exit(1);
        test::node::node_cluster cluster{options};
        const std::string uri = cluster.uri() + "\n";
        (void)!::write(fds[1], uri.data(), uri.size());
        ::close(fds[1]);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    char buffer[512];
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
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    pid_t got = -1;
    while ((got = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {}
    return got == pid_ && WIFSTOPPED(status);
}

bool forked_ring::resume() { return pid_ > 0 && ::kill(pid_, SIGCONT) == 0; }

forked_ring::~forked_ring()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

} // namespace zdr::bench
