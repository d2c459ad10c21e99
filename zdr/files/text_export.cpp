#include "zdr/files/text_export.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

#include <fmt/format.h>

#include "zdr/files/output_file.hpp"
#include "zdr/files/time_text.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::files {

namespace {

// Bjoern Hoehrmann's UTF-8 decoder: byte classes, then the transitions of
// states multiplied by 12 (0 accept, 12 reject).
// clang-format off
constexpr std::uint8_t utf8d[] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
    1,  1,  1,  1,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  7,  7,  7,  7,  7,  7,  7,  7,
    7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  8,  8,  2,  2,
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
    10, 3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  3,  3,  11, 6,  6,  6,  5,  8,  8,  8,  8,  8,  8,  8,
    8,  8,  8,  8,
    // transitions
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, 12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
};
// clang-format on
static_assert(sizeof(utf8d) == 256 + 108);

constexpr std::uint32_t accept = 0;
constexpr std::uint32_t reject = 12;

void append_u16(std::string& out, std::uint32_t unit)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(unit >> shift) & 0xf]);
}

void append_code_point(std::string& out, std::uint32_t cp, const text_format& f)
{
    const char e = f.escape;
    // Backspace, tab, line feed, form feed and carriage return (8 to 13 but
    // the vertical tab) have escapes of one letter.
    if (cp >= 0x08 && cp <= 0x0d && cp != 0x0b) {
        out.push_back(e);
        out.push_back("btn?fr"[cp - 0x08]);
        return;
    }
    const auto same = [cp](char c) {
        return static_cast<std::int32_t>(static_cast<signed char>(c)) == static_cast<std::int32_t>(cp);
    };
    if (same(f.delimiter) || same(f.quote) || same(f.escape)) {
        out.push_back(e);
        out.push_back(static_cast<char>(cp));
        return;
    }
    if (cp >= 0x20 && cp <= 0x7e) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if (cp > 0xffff) {
        const std::uint32_t v = cp - 0x10000;
        append_u16(out, 0xd800 + (v >> 10));
        append_u16(out, 0xdc00 + (v & 0x3ff));
        return;
    }
    append_u16(out, cp);
}

} // namespace

void append_escaped_text(std::string& out, const char* data, std::size_t size, const text_format& format)
{
    std::uint32_t state = accept;
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        // Printable ASCII other than the three special characters is copied
        // as it is, in runs.
        if (state == accept && byte >= 0x20 && byte <= 0x7e && byte != static_cast<std::uint8_t>(format.delimiter) &&
            byte != static_cast<std::uint8_t>(format.quote) && byte != static_cast<std::uint8_t>(format.escape)) {
            std::size_t j = i + 1;
            while (j < size) {
                const auto b = static_cast<std::uint8_t>(data[j]);
                if (b < 0x20 || b > 0x7e || b == static_cast<std::uint8_t>(format.delimiter) ||
                    b == static_cast<std::uint8_t>(format.quote) || b == static_cast<std::uint8_t>(format.escape))
                    break;
                ++j;
            }
            out.append(data + i, j - i);
            i = j - 1;
            continue;
        }
        const std::uint32_t type = utf8d[byte];
        cp = state != accept ? (byte & 0x3fu) | (cp << 6) : (0xffu >> type) & byte;
        state = utf8d[256 + state + type];
        if (state == accept) {
            append_code_point(out, cp, format);
        } else if (state == reject) {
            state = accept;
            cp = 0;
        }
    }
}

namespace {

// The time point text, with the date of the last day formatted kept: rows
// of one table mostly share their day.
struct time_point_cache {
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    char date[16] = {};
    std::size_t date_size = 0;
};

void put2(char* p, std::int64_t v) noexcept
{
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

void append_time_point(std::string& out, const zdr_timespec_t& t)
{
    thread_local time_point_cache cache;
    const std::int64_t s = t.tv_sec;
    const std::int64_t days = time::floor_div(s, time::seconds_per_day);
    const std::int64_t secs = s - days * time::seconds_per_day;
    if (t.tv_nsec < 0 || t.tv_nsec > 999'999'999 || days < -719'528 || days > 2'932'896) {
        // Outside 0000..9999 or with a denormal fraction: the general form.
        char buf[48];
        out.append(buf, format_time_point(t, buf));
        out.push_back('Z');
        return;
    }
    if (days != cache.day) {
        const time::civil_date date = time::civil_from_days(days);
        char* p = cache.date;
        put2(p, date.year / 100);
        put2(p + 2, date.year % 100);
        p[4] = '-';
        put2(p + 5, date.month);
        p[7] = '-';
        put2(p + 8, date.day);
        p[10] = 'T';
        cache.date_size = 11;
        cache.day = days;
    }
    char buf[32];
    std::memcpy(buf, cache.date, cache.date_size);
    char* p = buf + cache.date_size;
    put2(p, secs / 3600);
    p[2] = ':';
    put2(p + 3, secs / 60 % 60);
    p[5] = ':';
    put2(p + 6, secs % 60);
    p[8] = '.';
    std::int64_t ns = t.tv_nsec;
    for (int i = 8; i >= 0; --i) {
        p[9 + i] = static_cast<char>('0' + ns % 10);
        ns /= 10;
    }
    p[18] = 'Z';
    out.append(buf, static_cast<std::size_t>(p + 19 - buf));
}

} // namespace

void append_text_value(std::string& out, column_kind kind, const void* values, std::size_t row,
                       const text_format& format)
{
    switch (kind) {
    case column_kind::timestamp: append_time_point(out, static_cast<const zdr_timespec_t*>(values)[row]); return;
    case column_kind::int64: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<const std::int64_t*>(values)[row]);
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
        return;
    }
    case column_kind::float64: {
        const double v = static_cast<const double*>(values)[row];
        if (std::isnan(v)) {
            out += "nan";
        } else if (std::isinf(v)) {
            out += v < 0 ? "-inf" : "inf";
        } else {
            // The shortest text that reads back as the same double (up to
            // 17 significant digits), fixed or scientific, whichever is
            // shorter: a COPY read back by IMPORT keeps every bit.
            char buf[40];
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, static_cast<std::size_t>(r.ptr - buf));
        }
        return;
    }
    case column_kind::string: {
        const auto& v = static_cast<const zdr_string_t*>(values)[row];
        if (v.data) append_escaped_text(out, v.data, static_cast<std::size_t>(v.length), format);
        return;
    }
    case column_kind::blob: {
        const auto& v = static_cast<const zdr_blob_t*>(values)[row];
        if (v.content)
            append_escaped_text(out, static_cast<const char*>(v.content), static_cast<std::size_t>(v.content_length),
                                format);
        return;
    }
    }
}

text_file_writer::~text_file_writer() { abandon(); }

void text_file_writer::abandon() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_path_.c_str());
        fd_ = -1;
    }
}

status text_file_writer::open(const std::string& path, std::vector<column_layout> columns, text_format format)
{
    abandon();
    path_ = path;
    columns_ = std::move(columns);
    format_ = format;
    writes_ = 0;
    buffer_.clear();
    buffer_.reserve(4u << 20);
    if (auto s = open_temporary_beside(path_, fd_, temp_path_); !s.ok()) return s;
    // The header goes out with the first rows: a file without rows stays
    // empty.
    header_pending_ = format_.header;
    return {};
}

status text_file_writer::flush()
{
    if (buffer_.empty()) return {};
    if (!write_whole(fd_, buffer_.data(), buffer_.size()))
        return status::io_error(fmt::format("cannot write '{}': {}", temp_path_, std::strerror(errno)));
    ++writes_;
    buffer_.clear();
    return {};
}

status text_file_writer::write(const std::vector<const void*>& columns, std::size_t n)
{
    if (fd_ < 0) return status::invalid("the text writer is not open");
    if (columns.size() != columns_.size()) return status::invalid("column count differs from the header");
    if (n == 0) return {};
    if (header_pending_) {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if (c) buffer_.push_back(format_.delimiter);
            buffer_ += columns_[c].name;
        }
        buffer_.push_back('\n');
        header_pending_ = false;
    }
    for (std::size_t at = 0; at < n; at += rows_per_write) {
        const std::size_t end = std::min(n, at + rows_per_write);
        for (std::size_t r = at; r < end; ++r) {
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                if (c) buffer_.push_back(format_.delimiter);
                append_text_value(buffer_, columns_[c].kind, columns[c], r, format_);
            }
            buffer_.push_back('\n');
        }
        if (auto s = flush(); !s.ok()) return s;
    }
    return {};
}

status text_file_writer::close()
{
    if (fd_ < 0) return status::invalid("the text writer is not open");
    if (auto s = flush(); !s.ok()) return s;
    const int fd = std::exchange(fd_, -1);
    return finish_temporary(fd, temp_path_, path_);
}

} // namespace zdr::files
