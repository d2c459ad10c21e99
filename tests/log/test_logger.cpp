/*
 * Follows log messages from the call through the level filter, a pool of 10000 records and batch
 * delivery to callback, console and file sinks. Most tests hold a log_capture, which keeps a
 * logger for its scope and hands back what was delivered; others pair initialize() with
 * shutdown(). The current logger is process-wide, so a test has to end its own before the next one
 * starts. Long flush intervals leave delivery to explicit flush() and shutdown() calls, which
 * keeps counts and order predictable.
 */
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/log/log.hpp"
#include "zdr/log/logger.hpp"
#include "zdr/sys/error_context.hpp"

namespace zl = zdr::log;
using zdr::test::log_capture;
using zl::level;
using zl::detail::log_message;

namespace {

// Counts how often it is formatted.
struct counted {
    // Shared by all counted objects, so a test resets it before logging.
    static inline std::atomic<int> formats{0};
};

} // namespace

// Inherits parse() from the string_view formatter, so a plain {} is accepted. The specialization
// has to be declared before the first call that formats a counted.
template <>
struct fmt::formatter<counted> : fmt::formatter<fmt::string_view> {
    auto format(const counted&, fmt::format_context& ctx) const
    {
        ++counted::formats;
        return fmt::format_to(ctx.out(), "counted");
    }
};

namespace {

std::string read_file(const std::filesystem::path& p)
{
    // Binary mode keeps newlines as written, so results can be compared byte for byte. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory of its own for each instance: the process id separates parallel runs, the counter
// separates instances within one run.
class temp_dir {
public:
    temp_dir()
    {
        path_ = std::filesystem::temp_directory_path() /
                ("zdr_log_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        // A process id can recur, so leftovers of an earlier run are cleared first.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~temp_dir()
    {
        // The error_code overloads keep the destructor from throwing. Owner permissions are added
        // back first, because a directory without write access would block the removal of its
        // entries.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(Logger, BelowMinimumLevelTakesNoRecordAndFormatsNothing)
{
    log_capture cap(level::info);
    counted::formats = 0;
    log_message(level::debug, "{}", counted{});
    log_message(level::detailed, "{}", counted{});
    EXPECT_EQ(counted::formats, 0);
    // No record was taken: all 10000 are still free.
    for (int i = 0; i < 10000; ++i) log_message(level::info, "m{}", i);
    const auto lines = cap.lines();
    // Had the two filtered calls each taken a record, just 9998 messages would have fitted.
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines.back().message, "m9999");
    // Counter-check: a level that passes the filter does run the formatter, so the zero above
    // means something.
    log_message(level::warning, "{}", counted{});
    EXPECT_EQ(counted::formats, 1);
}

TEST(Logger, ExhaustedPoolDropsWithoutBlockingAndRecovers)
{
    log_capture cap;
    // Uses up the pool. The test relies on no delivery running meanwhile, since that would free
    // records and let the extra message through.
    for (int i = 0; i < 10000; ++i) log_message(level::info, "burst {}", i);
    log_message(level::info, "dropped");
    auto msgs = cap.messages();
    ASSERT_EQ(msgs.size(), 10000u);
    EXPECT_EQ(msgs.front(), "burst 0");
    EXPECT_EQ(msgs.back(), "burst 9999");
    // After the flush every record is free again.
    cap.clear();
    // A second full burst fits only if delivery returned all 10000 records to the pool.
    for (int i = 0; i < 10000; ++i) log_message(level::info, "again {}", i);
    EXPECT_EQ(cap.messages().size(), 10000u);
}

// A callback that remembers the size of every delivered batch.
struct batch_recorder {
    std::vector<std::string> seen;
};

TEST(Logger, PassSizesAreThousandThousandFiveHundred)
{
    batch_recorder rec; // outlives the logger, which delivers once more at its end
    // Without the capture's own output, the callback added below is the sink under test.
    log_capture cap(level::detailed, /*add_output=*/false);
    zl::logger* l = zl::current_logger();
    l->add_sink(zl::sink{zl::callback_sink{
        [](const zl::record& r, void* p) { static_cast<batch_recorder*>(p)->seen.emplace_back(r.message()); }, &rec}});
    for (int i = 0; i < 2500; ++i) log_message(level::info, "{}", i);
    // A pass takes at most 1000 records and returns true once the queue is drained. 2500 messages
    // therefore go out as 1000, 1000 and 500, and the third pass is the first to return true.
    EXPECT_FALSE(l->deliver_batch());
    EXPECT_EQ(rec.seen.size(), 1000u);
    EXPECT_FALSE(l->deliver_batch());
    EXPECT_EQ(rec.seen.size(), 2000u);
    EXPECT_TRUE(l->deliver_batch());
    EXPECT_EQ(rec.seen.size(), 2500u);
    // An empty queue counts as drained too.
    EXPECT_TRUE(l->deliver_batch());
    // Checks that order holds across pass boundaries. ASSERT stops at the first mismatch instead
    // of reporting thousands.
    for (std::size_t i = 0; i < rec.seen.size(); ++i) ASSERT_EQ(rec.seen[i], std::to_string(i));
}

TEST(Logger, MessageIsCutAt65000Bytes)
{
    log_capture cap;
    // 5000 bytes over the limit: the message is still delivered, with its tail cut off.
    const std::string big(70000, 'x');
    log_message(level::info, "{}", big);
    const auto msgs = cap.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].size(), 65000u);
}

TEST(Logger, FormatFailureFreesItsRecord)
{
    log_capture cap;
    // fmt::runtime moves the format check from compile time to the call, where two placeholders
    // with one argument fail. 20000 failures are twice the pool size, so a record lost on each
    // failure would leave none for the loop below.
    for (int i = 0; i < 20000; ++i) log_message(level::info, fmt::runtime("{} {}"), 1);
    EXPECT_TRUE(cap.messages().empty());
    for (int i = 0; i < 10000; ++i) log_message(level::info, "ok");
    EXPECT_EQ(cap.messages().size(), 10000u);
}

TEST(Logger, PathArgumentPrintsQuoted)
{
    log_capture cap;
    log_message(level::info, "will log to the file {}", std::filesystem::path("/var/log/app.log"));
    // at(0) throws when nothing was delivered, which fails the test cleanly instead of reading
    // past the end.
    EXPECT_EQ(cap.messages().at(0), "will log to the file \"/var/log/app.log\"");
}

TEST(Logger, StringLiteralArgumentsFormat)
{
    log_capture cap;
    // A char array variable and string literals both have to print as text, without their
    // terminating zero.
    const char name[] = "stream";
    log_message(level::info, "cannot initialize streaming: {}", "no route");
    log_message(level::info, "capturing trades for {} on {}", name, "coinbase");
    const auto messages = cap.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "cannot initialize streaming: no route");
    EXPECT_EQ(messages[1], "capturing trades for stream on coinbase");
}

TEST(Logger, ErrorContextPrefix)
{
    log_capture cap;
    zl::detail::log_message_at(level::error, "exception caught in {}: {}", std::string("x"), "boom");
    {
        // Open scopes are joined from the outermost inward with a dot. The prefix travels as a
        // record of its own at the message's level, so this call yields two lines and the one
        // outside the scopes yields one.
        zdr::api::error_context_scope outer("zdr_connect");
        zdr::api::error_context_scope inner("resolve");
        zl::detail::log_message_at(level::error, "exception caught in {}: {}", std::string("y"), "bad");
    }
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "exception caught in x: boom");
    EXPECT_EQ(lines[1].message, "At zdr_connect.resolve:");
    EXPECT_EQ(lines[1].lvl, level::error);
    EXPECT_EQ(lines[2].message, "exception caught in y: bad");
}

TEST(Logger, NoLoggerAfterShutdown)
{
    {
        log_capture cap;
        log_message(level::info, "inside");
        EXPECT_EQ(cap.messages().size(), 1u);
    }
    EXPECT_EQ(zl::current_logger(), nullptr);
    // With no current logger both calls have to return quietly; the test passes by not crashing.
    log_message(level::info, "outside");
    zl::flush();
}

TEST(Logger, SetupCountsUsersAndAddsOneConsole)
{
    zl::options opts;
    opts.log_level = level::warning;
    opts.flush_interval = 3600 * 1000;
    opts.log_to_console = true;
    // Capturing starts before the logger exists and ends after the last shutdown, so whatever the
    // console sink writes falls inside.
    testing::internal::CaptureStdout();
    zl::initialize("zdr_test", opts);
    zl::logger* first = zl::current_logger();
    opts.log_level = level::detailed;
    zl::initialize("zdr_test", opts); // no second console, the minimum level stays
    EXPECT_EQ(zl::current_logger(), first);
    EXPECT_EQ(first->minimum_level(), level::warning);
    log_message(level::warning, "once");
    // Two initialize() calls need two shutdown() calls. The first one just gives up a use, and the
    // logger goes on working.
    zl::shutdown();
    ASSERT_NE(zl::current_logger(), nullptr);
    zl::flush();
    zl::shutdown();
    EXPECT_EQ(zl::current_logger(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t count = 0;
    // The tabs and the newline pin the level and the whole message while skipping what precedes
    // them on the line. A second console would make the count 2.
    for (std::size_t p = out.find("\twarning\tonce\n"); p != std::string::npos;
         p = out.find("\twarning\tonce\n", p + 1))
        ++count;
    EXPECT_EQ(count, 1u);

    // A new logger after the last shutdown starts counting afresh.
    opts.log_to_console = false;
    zl::initialize("zdr_test", opts);
    // The level that the second initialize() ignored takes effect now, because this call builds a
    // new logger.
    EXPECT_EQ(zl::current_logger()->minimum_level(), level::detailed);
    zl::shutdown();
    EXPECT_EQ(zl::current_logger(), nullptr);
}

TEST(Logger, ZeroIntervalDeliversContinuously)
{
    zl::options opts;
    opts.flush_interval = 0;
    zl::initialize("zdr_test", opts);
    // Atomic because the callback runs on the log thread while this thread polls. The sink keeps
    // just the address, so the variable has to outlive the logger, which ends at shutdown() below.
    std::atomic<int> seen{0};
    zl::current_logger()->add_sink(zl::sink{zl::callback_sink{[](const zl::record& r, void* p) {
                                                                  // Other messages may reach the sink as well, so just
                                                                  // the expected text is counted.
                                                                  if (r.message() == "tick")
                                                                      ++*static_cast<std::atomic<int>*>(p);
                                                              },
                                                              &seen}});
    log_message(level::info, "tick");
    while (seen.load() == 0) std::this_thread::yield(); // nobody but the log thread delivers
    zl::shutdown();
}

TEST(Logger, FileOutputRotatesAndCreatesDirectory)
{
    temp_dir dir;
    const auto log_dir = dir.path() / "a" / "b";
    std::filesystem::create_directories(log_dir);
    const auto file = log_dir / "zdr_test.log";
    {
        // The temporary stream closes at the end of the statement, so the old content is on disk
        // before the logger opens the path.
        std::ofstream(file) << "earlier run\n";
    }

    zl::options opts;
    opts.flush_interval = 3600 * 1000;
    opts.log_directory = log_dir;
    zl::initialize("zdr_test", opts);
    log_message(level::info, "first");
    zl::flush();
    log_message(level::info, "second");
    // No flush precedes this: shutdown() itself has to deliver what is still queued.
    zl::shutdown();

    std::vector<std::filesystem::path> rotated;
    for (auto& e : std::filesystem::directory_iterator(log_dir))
        if (e.path() != file) rotated.push_back(e.path());
    // Two deliveries, one rotation: the file is moved aside at the first delivery and appended to
    // afterwards.
    ASSERT_EQ(rotated.size(), 1u);
    const std::string name = rotated[0].filename().string();
    // The prefix is 13 characters long and 14 digits follow, 27 in total. The digit search below
    // starts at index 13 for that reason.
    ASSERT_EQ(name.size(), std::string("zdr_test.log.").size() + 14);
    EXPECT_EQ(name.substr(0, 13), "zdr_test.log.");
    EXPECT_EQ(name.find_first_not_of("0123456789", 13), std::string::npos);
    EXPECT_EQ(read_file(rotated[0]), "earlier run\n");

    const std::string text = read_file(file);
    EXPECT_NE(text.find("\tinfo\twill log to the file \"" + file.string() + "\"\n"), std::string::npos);
    const auto first = text.find("\tinfo\tfirst\n");
    const auto second = text.find("\tinfo\tsecond\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST(Logger, MissingLogDirectoryIsCreatedAndJsonFileNamed)
{
    temp_dir dir;
    // None of the three levels exists, so the logger has to create the whole chain.
    const auto log_dir = dir.path() / "x" / "y" / "z";
    zl::options opts;
    opts.flush_interval = 3600 * 1000;
    opts.log_directory = log_dir;
    opts.json_file_output = true;
    zl::initialize("zdr_test", opts);
    log_message(level::info, "hello");
    zl::shutdown();
    const std::string text = read_file(log_dir / "zdr_test.json");
    // The quotes around the path are escaped inside the JSON string. Matching just the end of the
    // line avoids depending on the fields before it.
    EXPECT_NE(text.find("\"message\":\"will log to the file \\\"" + (log_dir / "zdr_test.json").string() +
                        "\\\" in JSON format\"}\n"),
              std::string::npos);
    EXPECT_NE(text.find(",\"level\":\"info\",\"message\":\"hello\"}\n"), std::string::npos);
}

TEST(Logger, ReadOnlyLogFileIsMadeWritable)
{
    temp_dir dir;
    const auto file = dir.path() / "ro.log";
    zl::sink s{std::in_place_type<zl::file_sink>, file};
    // The record is built by hand, so deliver_to_sink() is tested without a logger or pool. The
    // batch holds pointers, and r stays owned by the test.
    zl::record r;
    fmt::format_to(std::back_inserter(r.buffer), "line");
    zl::record* batch[] = {&r};
    ASSERT_TRUE(zl::deliver_to_sink(batch, s)); // creates the file (the first delivery's rotation finds none)
    // Replaces the mode, which removes every write bit. The next delivery has to add owner write
    // and keep the read bits.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    ASSERT_TRUE(zl::deliver_to_sink(batch, s));
    const auto perms = std::filesystem::status(file).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_NE(perms & std::filesystem::perms::group_read, std::filesystem::perms::none);
    EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
    const std::string text = read_file(file);
    // One newline per delivery: the sink ends each record's line itself, and the second delivery
    // appends rather than truncates.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(Logger, EmptyPathIsRefused)
{
    EXPECT_THROW(
        {
            try {
                zl::file_sink s{std::filesystem::path{}};
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "An empty path is not a valid log output");
                // Rethrown so that EXPECT_THROW sees the exception after its text was checked.
                throw;
            }
        },
        std::invalid_argument);
}

// An output whose directory can or cannot be created, switched by the test:
// a regular file where the directory should be blocks it.
class blockable_output {
public:
    explicit blockable_output(const std::filesystem::path& root) : dir_(root / "blocked"), file_(dir_ / "out.log") {}
    void block()
    {
        // The directory has to go first, since a regular file cannot be opened for writing at the
        // path of a directory.
        std::filesystem::remove_all(dir_);
        std::ofstream(dir_) << "not a directory";
    }
    // Leaves nothing at the path, so the next delivery has to create the directory.
    void unblock() { std::filesystem::remove_all(dir_); }
    const std::filesystem::path& file() const { return file_; }

private:
    // Has to stay declared before file_, whose initializer reads it.
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // Advancing by one also counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(Logger, RefusalWarningOncePerRunAndPendingFirst)
{
    temp_dir dir;
    blockable_output out(dir.path());
    out.block();
    log_capture cap(level::detailed, /*add_output=*/false);
    // The file is the one sink here, so its refusal means that nobody took the batch.
    zl::current_logger()->add_sink(zl::sink{std::in_place_type<zl::file_sink>, out.file()});

    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) log_message(level::info, "p{}", i);
    zl::flush();
    for (int i = 5; i < 8; ++i) log_message(level::info, "p{}", i);
    zl::flush();
    zl::flush();
    std::string err = testing::internal::GetCapturedStderr();
    // The number is that of the first refused pass. The three later messages and two more flushes
    // belong to the same run of refusals and add no output.
    EXPECT_EQ(err, "zdr log: could not deliver 5 log message(s) to any sink, will retry\n");

    out.unblock();
    log_message(level::info, "after");
    zl::flush();
    std::string text = read_file(out.file());
    // The refused messages were kept, and all eight arrive once the path is free, ahead of the
    // newer one.
    for (int i = 0; i < 8; ++i) EXPECT_NE(text.find("\tp" + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_LT(text.find("\tp7\n"), text.find("\tafter\n"));

    // A new run of refusals warns again.
    out.block();
    testing::internal::CaptureStderr();
    log_message(level::info, "again");
    zl::flush();
    log_message(level::info, "again2");
    zl::flush();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "to any sink, will retry"), 1u);
}

TEST(Logger, PartialRefusalIsReportedOncePerRun)
{
    temp_dir dir;
    blockable_output out(dir.path());
    out.block();
    log_capture cap; // its output always accepts
    zl::current_logger()->add_sink(zl::sink{std::in_place_type<zl::file_sink>, out.file()});

    testing::internal::CaptureStderr();
    // The capture accepts this message, so the refusal is reported with the wording for a partial
    // loss, not as a retry.
    log_message(level::info, "lost1");
    zl::flush();
    log_message(level::info, "lost2");
    zl::flush();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "refused 1 log message(s) that other sinks accepted"), 1u) << err;
    EXPECT_EQ(count_of(err, "any sink"), 0u);

    out.unblock();
    // An accepted delivery ends the run of refusals, so the next refusal is reported again.
    log_message(level::info, "kept");
    zl::flush();
    out.block();
    testing::internal::CaptureStderr();
    log_message(level::info, "lost3");
    zl::flush();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "that other sinks accepted"), 1u);
    const auto msgs = cap.messages();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "lost3"), msgs.end());
}

TEST(Logger, ManyThreadsLogConcurrently)
{
    log_capture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Four threads with 2000 messages each make 8000, fewer than the pool's 10000 records.
            for (int i = 0; i < 2000; ++i) log_message(level::info, "t{} {}", t, i);
        });
    std::atomic<bool> stop{false};
    std::thread flusher([&] {
        while (!stop) zl::flush();
    });
    for (auto& th : threads) th.join();
    // Set after the writers are joined, so flushing overlaps with their whole work.
    stop = true;
    flusher.join();
    const auto msgs = cap.messages();
    // Records may be dropped only when the pool ran dry; per thread, order holds.
    std::array<int, 4> last{-1, -1, -1, -1};
    for (const auto& m : msgs) {
        int t = 0;
        int i = 0;
        ASSERT_EQ(std::sscanf(m.c_str(), "t%d %d", &t, &i), 2);
        // Strictly greater allows gaps but catches duplicates and reordering. Starting at -1 lets
        // index 0 pass.
        ASSERT_GT(i, last[static_cast<std::size_t>(t)]);
        last[static_cast<std::size_t>(t)] = i;
    }
    EXPECT_GT(msgs.size(), 0u);
}

} // namespace
