// Whole-file writes: create or truncate, one write, errors as codes.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/whole_file.hpp"

namespace test_whole_file {
namespace {

// A file that is missing and a file that is empty both come back as "", so this helper can't tell
// them apart.
std::string slurp(const std::string& path)
{
    std::ifstream in{path, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WholeFile, CreatesTruncatesAndReportsOpenFailures)
{
    test_files_support::scratch_dir dir;
    const std::string path = dir.file("user.key");
    EXPECT_FALSE(zdr::files::write_whole_file(path, "first text, longer"));
    EXPECT_EQ(slurp(path), "first text, longer");
    // The new text is shorter on purpose: without truncation the file would read "secondtext,
    // longer".
    EXPECT_FALSE(zdr::files::write_whole_file(path, "second"));
    EXPECT_EQ(slurp(path), "second");
    // file_size throws if the path is gone, which slurp would not show.
    EXPECT_FALSE(zdr::files::write_whole_file(path, ""));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    const auto ec = zdr::files::write_whole_file(dir.file("missing/dir/user.key"), "x");
    EXPECT_TRUE(ec);
    EXPECT_EQ(ec.value(), ENOENT);
}

} // namespace
} // namespace test_whole_file
