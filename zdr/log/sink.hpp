// Outputs of the logger and their line formats.
//
// Text line (console and ".log" file):
//   2024-06-10T06:13:20.123456789Z<TAB>pid<TAB>tid<TAB>level<TAB>message<LF>
// cut to 64999 bytes before its line feed.
//
// JSON line (".json" file), one object per line, plain ASCII:
//   {"timestamp":"...","process_id":1,"thread_id":2,"level":"info",
//    "message":"...","client_key":"value","$client_key":"value"}<LF>
// The message is escaped (or written as is when the record says it already
// is JSON); context keys beginning with "$" become "$client_<rest>", others
// "client_<key>"; an empty key is skipped. A line that would exceed the
// 65000-byte buffer keeps its envelope: the message (and, if they are too
// large, whole context fields) are cut so that it still ends with "}" and
// a line feed.
//
// A file output is opened (append) at the start of each delivered batch and
// closed at its end, so the file may be moved away between batches. At its
// first delivery an existing file from an earlier run is renamed to
// "<name>.<14-digit milliseconds since 1970>".
//
// Every operation runs under the logger's output-table mutex: outputs need
// no lock of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "zdr/io/file.hpp"
#include "zdr/log/record.hpp"

namespace zdr::log {

inline constexpr std::size_t line_buffer_size = 65000;

class console_sink {
public:
    // Writes to `stream` (standard output unless a test redirects it).
    explicit console_sink(std::FILE* stream = stdout);
    console_sink(console_sink&& other);
    console_sink& operator=(console_sink&&) = delete;
    ~console_sink();

    void write(const record& rec) noexcept;
    void flush() noexcept;

private:
    std::FILE* stream_;
    std::unique_ptr<char[]> buffer_;
};

class file_sink {
public:
    // Throws std::invalid_argument for an empty path.
    explicit file_sink(std::filesystem::path path);
    file_sink(file_sink&&) noexcept = default;
    file_sink& operator=(file_sink&&) = delete;
    ~file_sink() = default;

    // Creates the directory when missing; rotates at the first success.
    bool prepare() noexcept;
    // Moves an existing file aside; false when that fails.
    bool rotate() noexcept;
    bool open() noexcept;
    void close() noexcept { file_.close(); }
    void write(const record& rec) noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

protected:
    std::unique_ptr<char[]> buffer_;
    io::file file_;
    std::filesystem::path path_;
    bool rotate_pending_ = true;
};

class json_file_sink : public file_sink {
public:
    using file_sink::file_sink;
    void write(const record& rec) noexcept;
};

// Always refuses: there is no syslog on this platform's build.
struct syslog_sink {};

struct callback_sink {
    void (*function)(const record& rec, void* user_data) = nullptr;
    void* user_data = nullptr;
};

using sink = std::variant<console_sink, file_sink, json_file_sink, syslog_sink, callback_sink>;

// Hands the batch to one output; true when the output accepted it.
bool deliver_to_sink(std::span<record* const> batch, sink& output) noexcept;
void flush_sink(sink& output) noexcept;

// Line builders, exposed for tests. Each returns the number of bytes
// written into `out`, which must hold at least `capacity` bytes.
inline constexpr std::size_t timestamp_size = 30; // "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ"
std::size_t format_timestamp(char* out, std::int64_t seconds, std::int64_t nanoseconds) noexcept;
std::size_t format_text_line(char* out, std::size_t capacity, const record& rec) noexcept;
std::size_t format_json_line(char* out, std::size_t capacity, const record& rec) noexcept;
// Escapes `text` as the inside of a JSON string (see sink.cpp) and returns
// the escaped length; writes at most `capacity` bytes, never a partial escape.
std::size_t json_escape(std::string_view text, char* out, std::size_t capacity) noexcept;

} // namespace zdr::log
