// Faults on covered threads, each in a forked child: the child prints the
// description, appends the dump and aborts; the parent checks both.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zdr/sys/seh.hpp"

namespace zs = zdr::sys;

// AddressSanitizer and UBSan take the faults their own handlers cover: a
// fault that no translation scope covers reaches the sanitizer, not the
// default disposition, and a stack overflow is the sanitizer's to report.
#if defined(__SANITIZE_ADDRESS__)
#define ZDR_SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer handles this fault itself"
#else
#define ZDR_SKIP_UNDER_SANITIZER() (void)0
#endif

// Fault sites with external names, so that the backtrace can name them.
extern "C" {
// Left uninstrumented: the register dump must show the null pointer still in
// the argument register, which the sanitizers' checks would move elsewhere.
__attribute__((noinline, no_sanitize("address", "undefined"))) void zdr_test_null_write(volatile int* p) { *p = 42; }

// Left to the processor: UBSan would stop the process at its own check of
// the divisor before the trap reaches the fault handler under test.
__attribute__((noinline, no_sanitize("undefined"))) int zdr_test_integer_division(int divisor)
{
    volatile int d = divisor;
    return 1000 / d;
}

// Recurses until the stack runs out; the limit only keeps the compiler from
// calling the recursion infinite.
__attribute__((noinline)) int zdr_test_recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[4095] = frame[0];
    if (depth == 1 << 30) return 0;
    // Not a tail call: the result is used after the call returns.
    return zdr_test_recurse(depth + 1) + frame[4095];
}
}

namespace {

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct child_result {
    int signal = 0; // signal that ended the child, 0 if it exited
    int exit_code = -1;
    std::string err;  // its standard error
    std::string dump; // the dump file, empty when absent
    bool dump_exists = false;
};

// Runs `body` in a child whose error handling writes to `dump_path`.
template <typename Body>
child_result run_child(const std::filesystem::path& dir, const std::string& dump_name, Body body)
{
    const auto dump_path = dump_name.empty() ? std::filesystem::path{} : dir / dump_name;
    const auto err_path = dir / "stderr.txt";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        if (zs::init_error_handling(dump_path)) ::_exit(3);
        body();
        ::_exit(0);
    }
    child_result r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.err = read_file(err_path);
    if (!dump_path.empty() && std::filesystem::exists(dump_path)) {
        r.dump_exists = true;
        r.dump = read_file(dump_path);
    }
    return r;
}

class Faults : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("zdr_fault_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

const char* const begin_marker = "\n-- BEGIN ZANDORA ERROR DUMP --\n";
const char* const end_marker = "\n-- END ZANDORA ERROR DUMP --\n";

void check_dump(const std::string& dump, const std::string& description, const char* function)
{
    ASSERT_EQ(dump.rfind(begin_marker, 0), 0u) << dump;
    ASSERT_GE(dump.size(), std::strlen(end_marker));
    EXPECT_EQ(dump.substr(dump.size() - std::strlen(end_marker)), end_marker);
    EXPECT_TRUE(std::regex_search(dump, std::regex("\nThe error occurred on \\d{4}\\.\\d{2}\\.\\d{2}T\\d{2}\\.\\d{2}\\."
                                                   "\\d{2}\\.\\d{9} in the process id \\d+\n")))
        << dump;
    EXPECT_NE(dump.find("\nzandora version "), std::string::npos);
    EXPECT_NE(dump.find("\nBoost libraries version 1."), std::string::npos);
    EXPECT_NE(dump.find("\nIntel tbb "), std::string::npos);
    EXPECT_TRUE(std::regex_search(dump, std::regex("\nVirtual memory: \\d+/\\d+\nPhysical memory: \\d+/\\d+\n")));
    EXPECT_NE(dump.find("\nOperating system: "), std::string::npos);
    EXPECT_NE(dump.find("\nError context:\n" + description + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nBacktrace:\n + from address - 0x"), std::string::npos);
    EXPECT_TRUE(
        std::regex_search(dump, std::regex(" \\+ from address - 0x[0-9a-f]{16} - [^\n]*" + std::string(function))))
        << "backtrace does not name " << function << ":\n"
        << dump;
}

// The description line as written on standard error.
std::string description_of(const std::string& err)
{
    const std::string prefix = "zdr: fatal fault, the process ends: ";
    const auto p = err.find(prefix);
    if (p == std::string::npos) return {};
    auto text = err.substr(p + prefix.size());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST_F(Faults, NullPointerWrite)
{
    const auto r = run_child(dir_, "dump.txt", [] {
        zs::seh_translation_scope scope;
        zdr_test_null_write(nullptr);
    });
    EXPECT_EQ(r.signal, SIGABRT);
    const std::string desc = description_of(r.err);
    EXPECT_TRUE(
        std::regex_match(desc, std::regex("Write access violation at address 0x0{16} \\(rip = 0x[0-9a-f]{16}\\)\n"
                                          "rax = 0x[0-9a-f]{14,} \\| rbx = 0x[0-9a-f]{14,} \\| rcx = 0x[0-9a-f]{14,}"
                                          " \\| rdx = 0x[0-9a-f]{14,} \\| rsi = 0x[0-9a-f]{14,} \\| rdi = "
                                          "0x0{14} \\| rsp = 0x[0-9a-f]{14,} \\| rbp = 0x[0-9a-f]{14,}")))
        << desc;
    ASSERT_TRUE(r.dump_exists);
    check_dump(r.dump, desc, "zdr_test_null_write");
}

TEST_F(Faults, IntegerDivisionByZero)
{
    const auto r = run_child(dir_, "dump.txt", [] {
        zs::seh_translation_scope scope;
        (void)zdr_test_integer_division(0);
    });
    EXPECT_EQ(r.signal, SIGABRT);
    const std::string desc = "The thread tried to divide an integer value by an integer divisor of zero.";
    EXPECT_EQ(description_of(r.err), desc);
    ASSERT_TRUE(r.dump_exists);
    check_dump(r.dump, desc, "zdr_test_integer_division");
}

TEST_F(Faults, StackOverflowOnTheMainThread)
{
    ZDR_SKIP_UNDER_SANITIZER();
    const auto r = run_child(dir_, "dump.txt", [] {
        zs::seh_translation_scope scope;
        (void)zdr_test_recurse(0);
    });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(description_of(r.err), "The thread used up its stack.");
    ASSERT_TRUE(r.dump_exists);
    check_dump(r.dump, "The thread used up its stack.", "zdr_test_recurse");
}

TEST_F(Faults, StackOverflowOnAnotherThread)
{
    ZDR_SKIP_UNDER_SANITIZER();
    const auto r = run_child(dir_, "dump.txt", [] {
        std::thread t([] {
            zs::seh_translation_scope scope;
            (void)zdr_test_recurse(0);
        });
        t.join();
    });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(description_of(r.err), "The thread used up its stack.");
    check_dump(r.dump, "The thread used up its stack.", "zdr_test_recurse");
}

TEST_F(Faults, EmptyDumpPathWritesNoFile)
{
    const auto r = run_child(dir_, "", [] {
        zs::seh_translation_scope scope;
        (void)zdr_test_integer_division(0);
    });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find("divisor of zero"), std::string::npos);
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_))
        if (e.path().filename() != "stderr.txt") ++files;
    EXPECT_EQ(files, 0u);
}

TEST_F(Faults, UncoveredThreadIsNotHandled)
{
    ZDR_SKIP_UNDER_SANITIZER();
    const auto r = run_child(dir_, "dump.txt", [] { zdr_test_null_write(nullptr); });
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.err, "");
    // The dump-file check left no file behind.
    EXPECT_FALSE(r.dump_exists);
}

TEST_F(Faults, LeftScopeIsNotHandled)
{
    ZDR_SKIP_UNDER_SANITIZER();
    const auto r = run_child(dir_, "dump.txt", [] {
        {
            zs::seh_translation_scope scope;
        }
        (void)zdr_test_integer_division(0);
    });
    EXPECT_EQ(r.signal, SIGFPE);
}

TEST_F(Faults, DumpsAppendToAnExistingFile)
{
    const auto path = dir_ / "dump.txt";
    {
        std::ofstream(path) << "before\n";
    }
    for (int i = 0; i < 2; ++i) {
        const auto r = run_child(dir_, "dump.txt", [] {
            zs::seh_translation_scope scope;
            (void)zdr_test_integer_division(0);
        });
        EXPECT_EQ(r.signal, SIGABRT);
    }
    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind("before\n", 0), 0u);
    std::size_t begins = 0;
    for (auto p = text.find(begin_marker); p != std::string::npos; p = text.find(begin_marker, p + 1)) ++begins;
    EXPECT_EQ(begins, 2u);
}

} // namespace
