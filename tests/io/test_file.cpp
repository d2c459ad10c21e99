/*
 * Exercises the file wrapper on real files: which modes create, append, overwrite or truncate,
 * what permission bits result, and how the descriptor behaves on close, exec and move. The fixture
 * gives each test an empty directory and deletes it afterwards. Contents are read back through a
 * separate stream, so the checks see what reached the file system.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zdr/io/file.hpp"

namespace fs = std::filesystem;
using zdr::io::file;
using zdr::io::open_mode;

namespace {

class FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart; the removal clears
        // what an earlier process with the same id left behind.
        dir_ = fs::temp_directory_path() / ("zdr_io_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(FileTest, ModesCreateTruncateAndAppend)
{
    const auto p = dir_ / "f.txt";
    file f;
    // Reading a missing file fails without an error code: no descriptor.
    EXPECT_FALSE(f.open(p, open_mode::read));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.mode(), open_mode::closed);

    ASSERT_FALSE(f.open(p, open_mode::append));
    ASSERT_TRUE(f.is_open());
    EXPECT_EQ(f.mode(), open_mode::append);
    EXPECT_TRUE(f.write_all("one\n"));
    f.close();
    EXPECT_EQ(f.descriptor(), -1);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_FALSE(f.open(p, open_mode::append));
    EXPECT_TRUE(f.write_all("two\n"));
    // Read while f is still open: written bytes must be visible without a close.
    EXPECT_EQ(read(p), "one\ntwo\n");

    ASSERT_FALSE(f.open(p, open_mode::write)); // closes the previous descriptor first
    // Write mode starts at offset 0 and does not truncate, so three bytes replace "one" and
    // "\ntwo\n" survives.
    EXPECT_EQ(f.write("ONE"), 3);
    f.close();
    EXPECT_EQ(read(p), "ONE\ntwo\n");

    ASSERT_FALSE(f.open(p, open_mode::truncate));
    EXPECT_TRUE(f.write_all("t"));
    f.close();
    EXPECT_EQ(read(p), "t");
}

TEST_F(FileTest, UnknownModeIsRefused)
{
    file f;
    EXPECT_EQ(f.open(dir_ / "x", static_cast<open_mode>(5)), boost::system::errc::invalid_argument);
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(FileTest, ReadOnlyFileIsMadeWritableKeepingOtherBits)
{
    const auto p = dir_ / "ro.txt";
    {
        std::ofstream(p) << "a";
    }
    // Mode 0444 must become 0644: only the owner's write bit is added.
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    file f;
    ASSERT_FALSE(f.open(p, open_mode::append));
    ASSERT_TRUE(f.is_open());
    EXPECT_TRUE(f.write_all("b"));
    f.close();
    EXPECT_EQ(read(p), "ab");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(FileTest, DescriptorsAreNotInherited)
{
    file f;
    ASSERT_FALSE(f.open(dir_ / "c.txt", open_mode::append));
    EXPECT_NE(::fcntl(f.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    // A move hands over the descriptor and leaves the source closed.
    file moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(moved.is_open());
}

} // namespace
