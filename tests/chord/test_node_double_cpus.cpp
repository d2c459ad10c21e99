// A node double asked for a CPU list runs its threads (the acceptor and a
// connection's thread) on those CPUs only; without one its threads keep the
// CPUs of the thread that started it; a list the kernel refuses fails the
// start. And the CPU list notation the benchmarks read.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/support/cpu_list.hpp"
#include "tests/support/node/node_server.hpp"

namespace test_node_double_cpus {

namespace {

using namespace zdr;
using namespace zdr::test;

std::set<int> thread_ids()
{
    std::set<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/task"})
        ids.insert(std::stoi(entry.path().filename().string()));
    return ids;
}

// The CPUs thread `tid` of this process may run on, ascending.
std::vector<int> cpus_of(int tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(tid, sizeof set, &set) != 0) return {};
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

TEST(node_double_cpus, its_threads_run_on_the_cpus_asked_for)
{
    const std::vector<int> mine = this_thread_cpus();
    ASSERT_FALSE(mine.empty());
    struct case_ {
        const char* what;
        std::vector<int> asked;
        std::vector<int> expected;
    };
    std::vector<case_> cases{{"no list: the starting thread's CPUs", {}, mine},
                             {"one CPU", {mine.back()}, {mine.back()}}};
    if (mine.size() >= 3) cases.push_back({"two CPUs apart", {mine[0], mine[2]}, {mine[0], mine[2]}});
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<int> before = thread_ids();
        node::node_options options;
        options.cpus = c.asked;
        node::node_cluster cluster{options};

        // A plain connection makes the node start its connection's thread.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket{io};
        socket.connect(cluster.node(0).endpoint());
        std::vector<int> started;
        for (int i = 0; i < 500; ++i) {
            started.clear();
            for (const int tid : thread_ids())
                if (!before.contains(tid)) started.push_back(tid);
            if (cluster.node(0).connections_accepted() == 1 && started.size() >= 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        ASSERT_EQ(cluster.node(0).connections_accepted(), 1u);
        ASSERT_GE(started.size(), 2u) << "the acceptor and the connection's thread";
        for (const int tid : started) EXPECT_EQ(cpus_of(tid), c.expected) << "thread " << tid;
        EXPECT_EQ(this_thread_cpus(), mine) << "the starting thread is left as it was";
    }
}

TEST(node_double_cpus, a_list_the_kernel_refuses_fails_the_start)
{
    // A thread may move to any CPU of the machine (outside its present
    // mask too), so the refused CPU is one the machine does not have.
    if (::sysconf(_SC_NPROCESSORS_CONF) >= CPU_SETSIZE) GTEST_SKIP() << "no CPU number is missing here";
    const std::vector<int> mine = this_thread_cpus();
    const int outside = CPU_SETSIZE - 1;
    node::node_options options;
    options.cpus = {outside};
    EXPECT_THROW(node::node_cluster{options}, std::runtime_error);
    EXPECT_EQ(this_thread_cpus(), mine);
}

TEST(cpu_list, reads_the_kernel_notation)
{
    struct case_ {
        const char* text;
        std::vector<int> cpus;
    };
    const case_ good[] = {
        {"", {}},   {"  ", {}},  {"4-7", {4, 5, 6, 7}}, {"1,3,8-9", {1, 3, 8, 9}}, {" 2 , 5 ", {2, 5}},
        {"0", {0}}, {"6-6", {6}}};
    for (const case_& c : good) EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << '"' << c.text << '"';
    for (const char* bad : {"a", "7-4", "1,", ",1", "-1", "1-", "1-2-3", "4 5", "99999", "2x"})
        EXPECT_THROW((void)parse_cpu_list(bad), std::invalid_argument) << '"' << bad << '"';

    const struct {
        std::vector<int> cpus;
        const char* text;
    } formatted[] = {{{}, ""}, {{3}, "3"}, {{4, 5, 6, 7}, "4-7"}, {{1, 3, 4, 9}, "1,3-4,9"}};
    for (const auto& f : formatted) EXPECT_EQ(format_cpu_list(f.cpus), f.text);
}

} // namespace

} // namespace test_node_double_cpus
