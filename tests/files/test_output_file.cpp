// Temporaries of the writers beside their target: a writer killed while
// writing leaves its temporary, which the next write to the same target
// removes; the temporary of a live writer, one whose lock is held, and
// every other name stay. The writers are real child processes.
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/output_file.hpp"
#include "zdr/files/text_export.hpp"

namespace test_output_file {
namespace {

namespace fs = std::filesystem;
using namespace zdr::files;
using test_files_support::scratch_dir;

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator{dir}) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A child that opens a temporary beside `target` and then waits for a byte
// on `hold` (or, without one, dies at once as a killed client would).
pid_t start_writer(const std::string& target, int hold = -1)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int fd = -1;
        std::string temp;
        if (!open_temporary_beside(target, fd, temp).ok()) ::_exit(2);
        if (hold >= 0) {
            char c;
            (void)::read(hold, &c, 1);
        }
        ::_exit(0); // the temporary is left behind
    }
    return pid;
}

void wait_for(pid_t pid)
{
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void write_target(const std::string& target)
{
    text_file_writer w;
    const std::int64_t v = 7;
    ASSERT_TRUE(w.open(target, {{"n", column_kind::int64}}, {}).ok());
    ASSERT_TRUE(w.write({&v}, 1).ok());
    ASSERT_TRUE(w.close().ok());
}

bool is_temporary_of(const std::string& name, const std::string& base) { return name.starts_with(base + ".tmp-"); }

TEST(OutputFile, TheLeftoversOfDeadWritersAreRemovedByTheNextWrite)
{
    scratch_dir dir;
    const std::string target = dir.file("out.csv");
    // Two writers at once, killed while they write.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t writers[] = {start_writer(target, pipe_fds[0]), start_writer(target, pipe_fds[0])};
    for (int i = 0; i < 2000 && names_in(dir.file("")).size() < 2; ++i) ::usleep(1000);
    for (const pid_t w : writers) {
        ASSERT_EQ(::kill(w, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(w, &status, 0), w);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    auto names = names_in(dir.file(""));
    ASSERT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return is_temporary_of(n, "out.csv"); }), 2)
        << "the dead writers left their temporaries";

    // Names that are not a temporary of this target: another target's, the
    // old form without a pid, a longer name.
    const pid_t dead = start_writer(dir.file("other.csv"));
    wait_for(dead);
    for (const std::string& name : {std::string{"out.csv.tmp-ab12cd"}, fmt::format("out.csv.tmp-{}-ab12cd.keep", dead),
                                    std::string{"out.csv.tmp-x-ab12cd"}})
        std::ofstream{dir.file(name)} << "x";

    write_target(target);
    names = names_in(dir.file(""));
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return is_temporary_of(n, "out.csv"); }),
              3);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "out.csv.tmp-ab12cd") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), fmt::format("out.csv.tmp-{}-ab12cd.keep", dead)) != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "out.csv.tmp-x-ab12cd") != names.end());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return is_temporary_of(n, "other.csv"); }),
              1);
    std::ifstream in{target};
    std::string text{std::istreambuf_iterator<char>{in}, {}};
    EXPECT_EQ(text, "n\n7\n");
}

TEST(OutputFile, ALiveWritersTemporaryStays)
{
    scratch_dir dir;
    const std::string target = dir.file("live.csv");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t live = start_writer(target, pipe_fds[0]);
    // The child has its temporary once it is listed.
    for (int i = 0; i < 2000 && names_in(dir.file("")).empty(); ++i) ::usleep(1000);
    ASSERT_EQ(names_in(dir.file("")).size(), 1u);
    const std::string temporary = names_in(dir.file("")).front();
    EXPECT_TRUE(temporary.starts_with(fmt::format("live.csv.tmp-{}-", live))) << temporary;

    write_target(target);
    EXPECT_TRUE(fs::exists(dir.file(temporary))) << "a live writer's temporary was removed";
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    wait_for(live);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    write_target(target); // now its writer is gone
    EXPECT_FALSE(fs::exists(dir.file(temporary)));
}

// A temporary whose writer's pid is gone but whose lock is held (a writer
// of another pid namespace) stays until the lock is let go.
TEST(OutputFile, ALockedTemporaryStays)
{
    scratch_dir dir;
    const std::string target = dir.file("t.csv");
    const pid_t dead = start_writer(dir.file("elsewhere.csv"));
    wait_for(dead);
    const std::string name = fmt::format("t.csv.tmp-{}-q1w2e3", dead);
    std::ofstream{dir.file(name)} << "partial";
    const int fd = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // flock locks belong to the open file: this one conflicts with the
    // clean-up's own open of the file as another process's would.
    EXPECT_EQ(remove_dead_temporaries(target), 0u);
    EXPECT_TRUE(fs::exists(dir.file(name)));
    ::close(fd);
    EXPECT_EQ(remove_dead_temporaries(target), 1u);
    EXPECT_FALSE(fs::exists(dir.file(name)));
}

} // namespace
} // namespace test_output_file
