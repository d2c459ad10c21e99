#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zdr/sys/error_context.hpp"
#include "zdr/sys/error_dump.hpp"
#include "zdr/sys/seh.hpp"

namespace test_seh {

namespace zs = zdr::sys;

namespace {

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Seh, AccessViolationTexts)
{
    zs::fault_record f;
    f.kind = zs::fault_kind::access_violation;
    f.address = 0x10;
    f.instruction_pointer = 0x401000;
    for (int i = 0; i < 8; ++i) f.registers[i] = static_cast<std::uint64_t>(i) << 60 | 0xab;
    char buf[zs::seh_description_size];

    struct {
        zs::access_kind access;
        const char* word;
    } kinds[] = {{zs::access_kind::read, "Read"},
                 {zs::access_kind::write, "Write"},
                 {zs::access_kind::execute, "Dep"},
                 {zs::access_kind::unknown, "Unknown type of"}};
    for (const auto& k : kinds) {
        f.access = k.access;
        EXPECT_EQ(std::string(zs::describe_seh(f, buf, sizeof buf)),
                  std::string(k.word) +
                      " access violation at address 0x0000000000000010 (rip = 0x0000000000401000)\n"
                      "rax = 0x000000000000ab | rbx = 0x10000000000000ab | rcx = 0x20000000000000ab | "
                      "rdx = 0x30000000000000ab | rsi = 0x40000000000000ab | rdi = 0x50000000000000ab | "
                      "rsp = 0x60000000000000ab | rbp = 0x70000000000000ab");
    }
    EXPECT_STREQ(zs::describe_seh(f, nullptr, 0),
                 "The thread tried to read from or write to a virtual address for which it does not have the "
                 "appropriate access.");
    // A small buffer holds a cut, terminated text.
    char small[16];
    EXPECT_STREQ(zs::describe_seh(f, small, sizeof small), "Unknown type of");
}

TEST(Seh, FixedTexts)
{
    struct {
        zs::fault_kind kind;
        const char* text;
    } cases[] = {
        {zs::fault_kind::integer_divide_by_zero,
         "The thread tried to divide an integer value by an integer divisor of zero."},
        {zs::fault_kind::stack_overflow, "The thread used up its stack."},
        {zs::fault_kind::illegal_instruction, "The thread tried to execute an invalid instruction."},
        {zs::fault_kind::breakpoint, "A breakpoint was encountered."},
        {zs::fault_kind::unknown, "SEH UNKNOWN EXCEPTION."},
    };
    char buf[zs::seh_description_size];
    for (const auto& c : cases) {
        zs::fault_record f;
        f.kind = c.kind;
        EXPECT_STREQ(zs::describe_seh(f, buf, sizeof buf), c.text);
    }
}

TEST(Seh, ScopesNestAndNeedInitialisation)
{
    // Before initialisation a scope has no effect.
    {
        zs::seh_translation_scope s;
        EXPECT_EQ(zs::seh_translation_depth(), 0);
    }
    ASSERT_FALSE(zs::init_error_handling({}));
    zs::seh_translation_enter();
    zs::seh_translation_enter();
    EXPECT_EQ(zs::seh_translation_depth(), 2);
    zs::seh_translation_leave();
    EXPECT_EQ(zs::seh_translation_depth(), 1);
    zs::seh_translation_leave();
    EXPECT_EQ(zs::seh_translation_depth(), 0);
    zs::seh_translation_leave(); // no record: nothing happens
    EXPECT_EQ(zs::seh_translation_depth(), 0);
    zs::shutdown_error_handling();
    EXPECT_FALSE(zs::error_handling_initialized());
}

TEST(Seh, ErrorSharesItsBuffer)
{
    std::shared_ptr<char[]> buf(new char[16]());
    zs::seh_error e("The thread used up its stack.", buf);
    zs::seh_error copy = e;
    EXPECT_STREQ(copy.what(), "The thread used up its stack.");
    EXPECT_EQ(buf.use_count(), 3);
}

TEST(ErrorContext, NamesSurviveUnwindingUntilTheNextScope)
{
    auto& ctx = zdr::api::error_context();
    try {
        zdr::api::error_context_scope outer("zdr_connect");
        zdr::api::error_context_scope inner("resolve");
        EXPECT_EQ(ctx.joined(), "zdr_connect.resolve");
        throw std::runtime_error("x");
    } catch (const std::exception&) {
        EXPECT_EQ(ctx.joined(), "zdr_connect.resolve");
        EXPECT_EQ(ctx.depth, 0u);
    }
    {
        zdr::api::error_context_scope next("zdr_close");
        EXPECT_EQ(ctx.joined(), "zdr_close");
    }
    EXPECT_TRUE(ctx.empty());
}

TEST(Dump, TimeText)
{
    char buf[zs::dump_time_size];
    struct {
        std::int64_t s, ns;
        const char* text;
    } cases[] = {
        {0, 100, "1970.01.01T00.00.00.000000100"},
        {1718000000, 123456700, "2024.06.10T06.13.20.123456700"},
        {253402300800, 0, "1000.01.01T00.00.00.000000000"}, // year 10000 keeps its first four digits
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(buf, zs::format_dump_time(buf, c.s, c.ns)), c.text);
}

class DumpFile : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("zdr_dump_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::size_t entries() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
    }
    std::filesystem::path dir_;
};

TEST_F(DumpFile, FrameLinesAndEmptyBacktrace)
{
    const auto path = dir_ / "pieces.txt";
    zdr::io::file f;
    ASSERT_FALSE(f.open(path, zdr::io::open_mode::append));
    zs::write_dump_frame(f, 0xab, "");
    zs::write_dump_frame(f, 0x7f00aabbccdd, "main at main.cpp:3");
    zs::write_dump_backtrace(f, nullptr, 0, {});
    f.close();
    EXPECT_EQ(read_file(path), " + from address - 0x00000000000000ab - (symbol missing)\n"
                               " + from address - 0x00007f00aabbccdd - main at main.cpp:3\n"
                               "\nNo backtrace available.\n");
}

TEST_F(DumpFile, CapturedFramesResolve)
{
    std::uint64_t frames[zs::backtrace_slots];
    const std::size_t n = zs::capture_backtrace(frames, zs::backtrace_slots);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, zs::backtrace_slots - 1);
    EXPECT_EQ(frames[n], 0u);
    std::vector<std::string> texts;
    EXPECT_FALSE(zs::resolve_backtrace(frames, n, texts));
    ASSERT_EQ(texts.size(), n);
    EXPECT_EQ(zs::resolve_backtrace(nullptr, 1, texts), boost::system::errc::invalid_argument);
    EXPECT_EQ(zs::capture_backtrace(nullptr, 63), 0u);
}

TEST_F(DumpFile, Checks)
{
    namespace errc = boost::system::errc;
    // A missing file in a writable directory: nothing is left behind.
    EXPECT_FALSE(zs::check_dump_file(dir_ / "dump.txt"));
    EXPECT_EQ(entries(), 0u);
    // An existing file stays, unchanged.
    {
        std::ofstream(dir_ / "dump.txt") << "keep";
    }
    EXPECT_FALSE(zs::check_dump_file(dir_ / "dump.txt"));
    EXPECT_EQ(read_file(dir_ / "dump.txt"), "keep");
    // A directory given as the dump file.
    std::filesystem::create_directories(dir_ / "d");
    EXPECT_EQ(zs::check_dump_file(dir_ / "d"), errc::invalid_argument);
    // A parent that is not a directory, and a missing parent.
    EXPECT_EQ(zs::check_dump_file(dir_ / "dump.txt" / "x"), errc::not_a_directory);
    EXPECT_EQ(zs::check_dump_file(dir_ / "missing" / "x"), errc::no_such_file_or_directory);
    EXPECT_EQ(entries(), 2u);
}

TEST_F(DumpFile, InitialisationChecksThePath)
{
    EXPECT_EQ(zs::init_error_handling(dir_ / "missing" / "dump.txt"), boost::system::errc::no_such_file_or_directory);
    zs::shutdown_error_handling();
    ASSERT_FALSE(zs::init_error_handling(dir_ / "dump.txt"));
    EXPECT_EQ(zs::dump_file_path(), dir_ / "dump.txt");
    // A second initialisation keeps the first path.
    EXPECT_FALSE(zs::init_error_handling(dir_ / "other.txt"));
    EXPECT_EQ(zs::dump_file_path(), dir_ / "dump.txt");
    zs::shutdown_error_handling();
    EXPECT_EQ(zs::dump_file_path(), std::filesystem::path{});
    EXPECT_EQ(entries(), 0u);
}

} // namespace

} // namespace test_seh
