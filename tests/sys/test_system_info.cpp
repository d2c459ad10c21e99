#include <set>
#include <thread>

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zdr/sys/system_info.hpp"

namespace zs = zdr::sys;

namespace {

TEST(SystemInfo, Ids)
{
    EXPECT_EQ(zs::current_process_id(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(zs::current_thread_id(), static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    std::uint32_t other = 0;
    std::thread([&] { other = zs::current_thread_id(); }).join();
    EXPECT_NE(other, zs::current_thread_id());
}

TEST(SystemInfo, IdsAreFreshInAForkedChild)
{
    const std::uint32_t parent = zs::current_process_id();
    (void)zs::current_thread_id();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = zs::current_process_id() == static_cast<std::uint32_t>(::getpid()) &&
                        zs::current_process_id() != parent &&
                        zs::current_thread_id() == static_cast<std::uint32_t>(::syscall(SYS_gettid));
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SystemInfo, MemoryStatus)
{
    zdr::memory_status st;
    ASSERT_FALSE(zs::get_memory_status(st));
    EXPECT_GT(st.vm.used, 0u);
    EXPECT_LE(st.vm.used, st.vm.total);
    EXPECT_GT(st.physmem.total, 0u);
    EXPECT_LE(st.physmem.used, st.physmem.total);
}

TEST(SystemInfo, OsDescription)
{
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    const std::string& text = zs::os_description();
    EXPECT_NE(text.find(std::string(" (") + u.sysname + " " + u.release + ", " + u.machine + ")"), std::string::npos)
        << text;
    EXPECT_STREQ(zs::os_description_cached(), text.c_str());
    EXPECT_FALSE(zs::is_debugger_present());
}

TEST(SystemInfo, ThreadNames)
{
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"streaming", "streaming"},
        {"async log task", "async log task"},
        {"0123456789abcdefgh", "0123456789abcde"},
        {"abcdefghijklm\xc3\xa9\xc3\xa9", "abcdefghijklm\xc3\xa9"}, // cut at a character boundary
        {"ab\xff"
         "cd",
         "ab\xef\xbf\xbd"
         "cd"},       // invalid byte replaced
        {"", "keep"}, // empty: unchanged
    };
    for (const auto& c : cases) {
        std::string seen;
        std::thread([&] {
            zs::set_thread_name("keep");
            zs::set_thread_name(c.in);
            seen = zs::current_thread_name();
        }).join();
        EXPECT_EQ(seen, c.out) << c.in;
    }
}

TEST(SystemInfo, UniqueNowIsStrictlyIncreasing)
{
    zdr::timespec prev = zs::unique_now();
    for (int i = 0; i < 100000; ++i) {
        const zdr::timespec t = zs::unique_now();
        ASSERT_GT(t, prev);
        ASSERT_EQ(t.tv_nsec % 100, 0);
        ASSERT_GE(t.tv_nsec, 0);
        ASSERT_LT(t.tv_nsec, 1000000000);
        prev = t;
    }
}

TEST(SystemInfo, ProcessorQuota) { EXPECT_GE(zs::processor_quota(), 1u); }

} // namespace
