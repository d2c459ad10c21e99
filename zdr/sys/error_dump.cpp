/*
 * Writes a plain-text error record to an open file and, separately, tests whether a path can take
 * one. write_error_dump runs the section writers in a fixed order, each sending its text straight
 * to the file, so earlier sections are already written if a later step fails. The backtrace comes
 * last: capture_backtrace stores raw addresses in a stack array, resolve_backtrace turns them into
 * names, and write_dump_backtrace prints both. The path checks share probe_file, which really
 * opens and seeks in a file, and removes it on request, instead of reading permissions.
 */
#include "zdr/sys/error_dump.hpp"

#include "zdr/time/calendar.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <boost/version.hpp>
#include <fmt/format.h>
#include <oneapi/tbb/version.h>

#include "zdr/sys/build_info.hpp"
#include "zdr/sys/fixed_text.hpp"
#include "zdr/sys/system_info.hpp"

namespace zdr::sys {

namespace {

using boost::system::error_code;

error_code generic(boost::system::errc::errc_t e) { return boost::system::errc::make_error_code(e); }
// Call this directly after the failed system call, since a library call in between may change
// errno.
error_code last_system_error() { return {errno, boost::system::system_category()}; }

// A line generated into a buffer of its own; what goes beyond the limit is cut.
template <std::size_t Limit>
struct dump_buffer {
    char buf[Limit];
};

// dump_buffer is the first base so that buf exists when fixed_text receives its address. Copying
// is deleted because the copied out pointer would still point into the source's buffer.
template <std::size_t Limit>
struct dump_line : dump_buffer<Limit>, fixed_text {
    dump_line() noexcept : fixed_text{this->buf, Limit} {}
    dump_line(const dump_line&) = delete;
    dump_line& operator=(const dump_line&) = delete;

    // The length comes from size because the text has no closing zero. A failed write is ignored
    // and the dump goes on with the next piece.
    void write(const io::file& f) const noexcept { (void)f.write(this->buf, size); }
};

// s must not be null, because strlen reads it; callers with an optional text test it first.
void write_raw(const io::file& f, const char* s) noexcept { (void)f.write(s, std::strlen(s)); }

// Version text v of oneTBB's interface numbers: v / 1000 "." v % 1000.
template <std::size_t N>
void put_interface(dump_line<N>& line, int v) noexcept
{
    // 12080 gives "12.80" and 12005 gives "12.5": the second part is not zero-filled.
    line.put_unsigned(static_cast<std::uint64_t>(v / 1000));
    line.put(".");
    line.put_unsigned(static_cast<std::uint64_t>(v % 1000));
}

// "<what><used>/<total>" and a line feed, in one write.
void write_memory_line(const io::file& f, const char* what, const memory_info& memory) noexcept
{
    // The longer label has 17 characters and a 64-bit number at most 20 digits, so 99 bytes hold
    // the whole line.
    dump_line<99> line;
    line.put(what);
    line.put_unsigned(memory.used);
    line.put("/");
    line.put_unsigned(memory.total);
    line.put("\n");
    line.write(f);
}

} // namespace

// out needs room for dump_time_size bytes; no closing zero is written.
std::size_t format_dump_time(char* out, std::int64_t seconds, std::int64_t nanoseconds) noexcept
{
    // Floor division keeps the time of day within 0 to 86399 before 1970 too: second -1 is day -1
    // with 86399 left, printed as 1969.12.31T23.59.59. Plain division would give day 0 and a
    // negative time.
    const std::int64_t days = zdr::time::floor_div(seconds, 86400);
    const std::int64_t secs = zdr::time::floor_mod(seconds, 86400);
    const zdr::time::civil_date date = zdr::time::civil_from_days(days);
    const std::int64_t m = date.month;
    const std::int64_t d = date.day;
    std::int64_t y = date.year;
    // put_padded takes an unsigned value, in which a negative year would become a huge number; it
    // is printed as 0000 instead.
    if (y < 0) y = 0;
    // Wider than four digits: keep the first four (the generator's maxwidth).
    while (y > 9999) y /= 10;
    put_padded(out, static_cast<std::uint64_t>(y), 4);
    out[4] = '.';
    put_padded(out + 5, static_cast<std::uint64_t>(m), 2);
    out[7] = '.';
    put_padded(out + 8, static_cast<std::uint64_t>(d), 2);
    out[10] = 'T';
    // With secs = 22400 the three fields are 22400 / 3600 = 6, 373 % 60 = 13 and 22400 % 60 = 20,
    // giving 06.13.20.
    put_padded(out + 11, static_cast<std::uint64_t>(secs / 3600), 2);
    out[13] = '.';
    put_padded(out + 14, static_cast<std::uint64_t>(secs / 60 % 60), 2);
    out[16] = '.';
    put_padded(out + 17, static_cast<std::uint64_t>(secs % 60), 2);
    out[19] = '.';
    put_padded(out + 20, static_cast<std::uint64_t>(nanoseconds < 0 ? 0 : nanoseconds % 1000000000), 9);
    return dump_time_size;
}

void write_dump_begin(const io::file& f) noexcept { write_raw(f, "\n-- BEGIN ZANDORA ERROR DUMP --\n"); }
void write_dump_end(const io::file& f) noexcept { write_raw(f, "\n-- END ZANDORA ERROR DUMP --\n"); }
void write_dump_text(const io::file& f, const char* text) noexcept
{
    if (text != nullptr) write_raw(f, text);
}

void write_dump_origin(const io::file& f) noexcept
{
    struct ::timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char time_text[dump_time_size];
    format_dump_time(time_text, ts.tv_sec, ts.tv_nsec);
    dump_line<255> line;
    line.put("The error occurred on ");
    // The length is passed because time_text is unterminated; the overload taking only a pointer
    // would let strlen run past the array.
    line.put(time_text, sizeof time_text);
    line.put(" in the process id ");
    line.put_unsigned(current_process_id());
    line.put("\n");
    line.write(f);
}

void write_dump_versions(const io::file& f) noexcept
{
    const util::build_info& info = util::this_build();
    dump_line<199> product;
    product.put("zandora version ");
    product.put(info.version);
    product.put(" build ");
    product.put(info.build);
    product.put(" ");
    product.put(info.date);
    product.put("\n");
    product.write(f);

    dump_line<199> boost_line;
    boost_line.put("Boost libraries version ");
    // BOOST_VERSION packs three numbers: 108100 gives 1, then 1081 % 1000 = 81, then 0, printed as
    // 1.81.0.
    boost_line.put_unsigned(BOOST_VERSION / 100000);
    boost_line.put(".");
    boost_line.put_unsigned(BOOST_VERSION / 100 % 1000);
    boost_line.put(".");
    boost_line.put_unsigned(BOOST_VERSION % 100);
    boost_line.put("\n");
    boost_line.write(f);

    dump_line<199> tbb_line;
    tbb_line.put("Intel tbb ");
    tbb_line.put_unsigned(TBB_VERSION_MAJOR);
    tbb_line.put(".");
    tbb_line.put_unsigned(TBB_VERSION_MINOR);
    tbb_line.put(" - interface ");
    put_interface(tbb_line, TBB_INTERFACE_VERSION);
    tbb_line.put(" - runtime interface ");
    // The earlier number comes from the headers compiled against, this one from the library loaded
    // at run time, so the two can differ.
    put_interface(tbb_line, TBB_runtime_interface_version());
    tbb_line.put("\n");
    tbb_line.write(f);
}

void write_dump_system(const io::file& f) noexcept
{
    memory_status status;
    if (!get_memory_status(status)) {
        write_memory_line(f, "Virtual memory: ", status.vm);
        write_memory_line(f, "Physical memory: ", status.physmem);
    }
    // The text was cached by the error-handling set-up; building it here
    // would allocate inside the fault handler.
    const char* os = os_description_cached();
    // Separate writes let the system text have any length, where a dump_line would cut it at its
    // limit.
    write_raw(f, "Operating system: ");
    write_raw(f, os != nullptr ? os : "unknown");
    write_raw(f, "\n");
}

std::size_t capture_backtrace(std::uint64_t* frames, std::size_t slots) noexcept
{
    if (frames == nullptr || slots == 0) return 0;
    static_assert(sizeof(void*) == sizeof(std::uint64_t));
    // The size is given in bytes, and the returned count includes the closing 0: five frames give
    // stored = 6 and a result of 5.
    const std::size_t stored = boost::stacktrace::safe_dump_to(0, frames, slots * sizeof(std::uint64_t));
    return stored == 0 ? 0 : stored - 1;
}

error_code resolve_backtrace(const std::uint64_t* frames, std::size_t count, std::vector<std::string>& texts) noexcept
{
    if (frames == nullptr) return generic(boost::system::errc::invalid_argument);
    try {
        // Sizing first gives each frame an entry. If naming one throws, that entry and the later
        // ones stay empty and are printed as missing symbols.
        texts.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const boost::stacktrace::frame frame(
                reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(static_cast<std::uintptr_t>(frames[i])));
            texts[i] = boost::stacktrace::to_string(frame);
        }
    } catch (...) {
        // An exception leaving this noexcept function would end the process, and the dump with it.
        return generic(boost::system::errc::not_enough_memory);
    }
    return {};
}

void write_dump_frame(const io::file& f, std::uint64_t address, const std::string& text) noexcept
{
    static constexpr char hex[] = "0123456789abcdef";
    dump_line<49> line;
    line.put(" + from address - 0x");
    char digits[16];
    // Digits are filled from the right, four bits at a time, so 0x4010af becomes 00000000004010af.
    for (int i = 15; i >= 0; --i) {
        digits[i] = hex[address & 0xf];
        address >>= 4;
    }
    line.put(digits, sizeof digits);
    line.write(f);
    if (text.empty()) {
        write_raw(f, " - (symbol missing)\n");
    } else {
        // The name bypasses the 49-byte line buffer, which would cut long symbols.
        write_raw(f, " - ");
        (void)f.write(text.data(), text.size());
        write_raw(f, "\n");
    }
}

void write_dump_backtrace(const io::file& f, const std::uint64_t* frames, std::size_t count,
                          const std::vector<std::string>& texts) noexcept
{
    if (count == 0) {
        write_raw(f, "\nNo backtrace available.\n");
        return;
    }
    write_raw(f, "\nBacktrace:\n");
    // Stands in for entries missing from texts, which is empty when its resize failed. As a named
    // object it also keeps the conditional below from copying a string.
    static const std::string none;
    for (std::size_t i = 0; i < count; ++i) write_dump_frame(f, frames[i], i < texts.size() ? texts[i] : none);
}

void write_error_dump(const io::file& f, const char* description) noexcept
{
    write_dump_begin(f);
    write_dump_origin(f);
    write_dump_versions(f);
    write_dump_system(f);
    write_raw(f, "\nError context:\n");
    write_dump_text(f, description);
    write_raw(f, "\n");

    std::uint64_t frames[backtrace_slots] = {};
    const std::size_t count = capture_backtrace(frames, backtrace_slots);
    // The result of resolving is ignored because the addresses are worth printing without names.
    std::vector<std::string> texts;
    (void)resolve_backtrace(frames, count, texts);
    write_dump_backtrace(f, frames, count, texts);
    write_dump_end(f);
}

// ---------------------------------------------------------------------------
// Checks of the dump file.

error_code probe_file(const std::filesystem::path& path, io::open_mode mode, bool remove)
{
    io::file f;
    // Returning here skips the removal, so a file that could not be opened is not deleted.
    if (const error_code ec = f.open(path, mode)) return ec;
    if (!f.is_open()) return last_system_error();

    error_code result;
    // Going to the end and back shows that the file is seekable; a pipe can open and still fail
    // here. errno is saved in result before close can change it.
    const off_t here = ::lseek(f.descriptor(), 0, SEEK_CUR);
    if (here == -1 || ::lseek(f.descriptor(), 0, SEEK_END) == -1 || ::lseek(f.descriptor(), here, SEEK_SET) == -1)
        result = last_system_error();
    f.close();
    // This deletes the file even if it existed before the call, so pass true only for a path
    // expected to be new.
    if (remove) {
        std::error_code rm;
        std::filesystem::remove(path, rm);
        // A seek error found earlier takes precedence over a removal error.
        if (!result && rm) result = error_code(rm.value(), boost::system::system_category());
    }
    return result;
}

error_code check_writable_directory(const std::filesystem::path& directory)
{
    std::error_code ec;
    const auto st = std::filesystem::status(directory, ec);
    // A status query that fails for another reason yields type none and is reported as a missing
    // directory too.
    if (st.type() == std::filesystem::file_type::not_found || (ec && st.type() == std::filesystem::file_type::none))
        return generic(boost::system::errc::no_such_file_or_directory);
    if (st.type() != std::filesystem::file_type::directory) return generic(boost::system::errc::not_a_directory);

    std::string name;
    boost::system::error_code unique_ec;
    // Each % becomes a random hexadecimal digit. Eleven of them make it unlikely to hit an
    // existing file, which the probe would delete.
    const boost::filesystem::path unique = boost::filesystem::unique_path("%%%%%%%%.%%%", unique_ec);
    if (!unique_ec) {
        name = unique.string();
    } else {
        // Drawing a number changes the generator shared by all threads, hence the lock.
        static std::mutex source_mutex;
        std::lock_guard guard(source_mutex);
        static std::mt19937 source{std::random_device{}()};
        name = fmt::format("zdr_test_file_{}.txt", std::uniform_int_distribution<std::uint32_t>{}(source));
    }
    return probe_file(directory / name, io::open_mode::append, true);
}

error_code check_dump_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // This is false both for a missing path and for a failed query, so both continue with the
    // directory check.
    if (std::filesystem::exists(st)) {
        // Append mode without removal leaves the content of an existing dump file as it was.
        if (st.type() == std::filesystem::file_type::regular) return probe_file(path, io::open_mode::append, false);
        if (ec) return error_code(ec.value(), boost::system::system_category());
        return generic(boost::system::errc::invalid_argument);
    }
    std::filesystem::path directory = path.parent_path();
    // A bare name such as "dump.txt" has an empty parent and means the current directory.
    if (directory.empty()) directory = ".";
    if (error_code dir_ec = check_writable_directory(directory)) return dir_ec;
    // No file was found at path, so the probe creates it and removes it again.
    return probe_file(path, io::open_mode::append, true);
}

} // namespace zdr::sys
