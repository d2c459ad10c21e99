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
    // failure the URI is empty.
    explicit forked_ring(const test::node::node_options& options);
    forked_ring(const forked_ring&) = delete;
    forked_ring& operator=(const forked_ring&) = delete;
    ~forked_ring();

    [[nodiscard]] const std::string& uri() const noexcept { return uri_; }
    // The child's process id (its CPU time is the nodes' own), -1 without one.
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
    std::string uri_;
};

} // namespace zdr::bench
