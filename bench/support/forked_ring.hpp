// A ring of node doubles in a child process, forked before the benchmark
// opens its handle, so that the benchmark process's memory and threads are
// the client's alone. The parent learns the ring's URI through a pipe and
// kills the child when the ring goes; the child also dies with its parent.
#pragma once

#include <sys/types.h>

#include <string>

namespace zdr::test::node {
struct node_options;
}

namespace zdr::bench {

class forked_ring {
public:
    // The nodes as `options` describe them (count, security, ...). On
    // failure the URI is empty. A non-empty `cpus` (a CPU list as taskset
    // takes it: "4-7", "4,6,8-9") pins the child and every thread it starts
    // to those CPUs, so that the client and the doubles do not share cores.
    explicit forked_ring(const test::node::node_options& options, const std::string& cpus = {});
    forked_ring(const forked_ring&) = delete;
    forked_ring& operator=(const forked_ring&) = delete;
    ~forked_ring();

    [[nodiscard]] const std::string& uri() const noexcept { return uri_; }
    // The child's process id (its CPU time is in /proc/<pid>/stat); -1 if none.
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // Stops the child (SIGSTOP, returns once it has stopped): the kernel
    // still completes connections, nothing reads or answers, as a cluster
    // that froze. resume() lets it go on. False when the child is gone.
    bool stop();
    bool resume();

private:
    pid_t pid_ = -1;
    std::string uri_;
};

} // namespace zdr::bench
