// The whole-file write: what the file holds after it, what it refuses, and
// that a write storing fewer bytes than the text is a failure.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/files/whole_file.hpp"

namespace test_whole_file {

namespace {

namespace fs = std::filesystem;
using zdr::files::write_whole_file;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

class WholeFile : public ::testing::Test {
protected:
    WholeFile() : dir_{fs::path(::testing::TempDir()) / fmt::format("whole_file_{}", ::getpid())}
    {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~WholeFile() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(WholeFile, TheFileHoldsExactlyTheLastTextForItsOwnerOnly)
{
    const fs::path file = dir_ / "f";
    {
        std::ofstream out(file);
        out << "an older and longer content";
    }
    ::chmod(file.c_str(), 0644);
    ASSERT_FALSE(write_whole_file(file, "first"));
    ASSERT_FALSE(write_whole_file(file, "second"));
    EXPECT_EQ(contents(file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // An empty text leaves the file empty, and succeeds.
    ASSERT_FALSE(write_whole_file(file, ""));
    EXPECT_EQ(contents(file), "");

    const fs::path fresh = dir_ / "new";
    const mode_t mask = ::umask(0);
    ASSERT_FALSE(write_whole_file(fresh, "x"));
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WholeFile, RefusesLinksAndMissingDirectoriesWithAWarningNamingThePath)
{
    zdr::test::log_capture capture{zdr::log::level::warning};
    const fs::path target = dir_ / "target";
    {
        std::ofstream out(target);
        out << "kept";
    }
    const fs::path link = dir_ / "link";
    fs::create_symlink(target, link);
    const fs::path missing = dir_ / "no" / "such" / "file";
    EXPECT_EQ(write_whole_file(link, "secret text"), std::make_error_code(std::errc::too_many_symbolic_link_levels));
    EXPECT_EQ(write_whole_file(missing, "secret text"), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(contents(target), "kept");
    const std::vector<std::string> lines = capture.messages();
    EXPECT_EQ(lines, (std::vector<std::string>{"io: cannot open file " + link.string(),
                                               "io: cannot open file " + missing.string()}));
}

// A file size limit below the text's length makes the write store only part
// of it: that is a failure, logged with the path.
TEST_F(WholeFile, AShortWriteIsAFailure)
{
    zdr::test::log_capture capture{zdr::log::level::warning};
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit small = before;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const fs::path file = dir_ / "short";
    const std::error_code ec = write_whole_file(file, std::string(100, 'a'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_TRUE(ec);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"io: cannot write file " + file.string()}));
}

} // namespace

} // namespace test_whole_file
