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

// Text written at a cursor into room made beforehand: the row loop of the
// writer goes without a check of the room a character.
struct text_cursor {
    char* p;
    void push_back(char c) noexcept { *p++ = c; }
    void append(const char* data, std::size_t size) noexcept
    {
        std::memcpy(p, data, size);
        p += size;
    }
};

// The most bytes one text byte becomes: \u00XX for a control character.
constexpr std::size_t escaped_bytes_per_byte = 6;
// The most bytes of a time point's, an int64's or a double's text.
constexpr std::size_t time_point_room = 48;
constexpr std::size_t number_room = 32;

template <typename Out>
void append_u16(Out& out, std::uint32_t unit)
{
    static constexpr char digits[] = "0123456789abcdef";
    char text[6] = {'\\', 'u'};
    for (int i = 0; i < 4; ++i) text[2 + i] = digits[(unit >> (12 - 4 * i)) & 0xf];
    out.append(text, 6);
}

template <typename Out>
void append_code_point(Out& out, std::uint32_t cp, const text_format& f)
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

template <typename Out>
void escape_into(Out& out, const char* data, std::size_t size, const text_format& format)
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

// Writes the time point's text at p (at most time_point_room bytes); the
// end of the text. The null time point is the empty cell, as every other
// null text is, which IMPORT reads back as the null.
char* write_time_point(char* p, const zdr_timespec_t& value)
{
    constexpr std::int64_t null_part = std::numeric_limits<std::int64_t>::min();
    if (value.tv_sec == null_part && value.tv_nsec == null_part) return p;
    thread_local time_point_cache cache;
    const bool in_range = value.tv_nsec >= 0 && value.tv_nsec <= 999'999'999;
    const zdr_timespec_t t = in_range ? value : normalised_time_point(value);
    const std::int64_t s = t.tv_sec;
    const std::int64_t days = time::floor_div(s, time::seconds_per_day);
    const std::int64_t secs = s - days * time::seconds_per_day;
    if (t.tv_nsec < 0 || t.tv_nsec > 999'999'999 || days < -719'528 || days > 2'932'896) {
        // Outside 0000..9999, or a fraction no carry could mend: the
        // general form.
        p += format_time_point(t, p);
        *p++ = 'Z';
        return p;
    }
    if (days != cache.day) {
        const time::civil_date date = time::civil_from_days(days);
        char* d = cache.date;
        put2(d, date.year / 100);
        put2(d + 2, date.year % 100);
        d[4] = '-';
        put2(d + 5, date.month);
        d[7] = '-';
        put2(d + 8, date.day);
        d[10] = 'T';
        cache.date_size = 11;
        cache.day = days;
    }
    std::memcpy(p, cache.date, cache.date_size);
    p += cache.date_size;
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
    return p + 19;
}

char* write_int64(char* p, std::int64_t v) noexcept { return std::to_chars(p, p + number_room, v).ptr; }

char* write_double(char* p, double v) noexcept
{
    if (std::isnan(v)) {
        std::memcpy(p, "nan", 3);
        return p + 3;
    }
    if (std::isinf(v)) {
        if (v < 0) *p++ = '-';
        std::memcpy(p, "inf", 3);
        return p + 3;
    }
    // The shortest text that reads back as the same double (up to 17
    // significant digits), fixed or scientific, whichever is shorter: a
    // COPY read back by IMPORT keeps every bit.
    return std::to_chars(p, p + number_room, v).ptr;
}

// The room the texts of rows [from, to) of a text or blob column may take.
std::size_t text_room(column_kind kind, const void* values, std::size_t from, std::size_t to) noexcept
{
    std::size_t bytes = 0;
    for (std::size_t r = from; r < to; ++r) {
        if (kind == column_kind::string) {
            const auto& v = static_cast<const zdr_string_t*>(values)[r];
            if (v.data) bytes += static_cast<std::size_t>(v.length);
        } else {
            const auto& v = static_cast<const zdr_blob_t*>(values)[r];
            if (v.content) bytes += static_cast<std::size_t>(v.content_length);
        }
    }
    return bytes * escaped_bytes_per_byte;
}

template <typename Out>
void put_text_value(Out& out, column_kind kind, const void* values, std::size_t row, const text_format& format)
{
    if (kind == column_kind::string) {
        const auto& v = static_cast<const zdr_string_t*>(values)[row];
        if (v.data) escape_into(out, v.data, static_cast<std::size_t>(v.length), format);
    } else {
        const auto& v = static_cast<const zdr_blob_t*>(values)[row];
        if (v.content)
            escape_into(out, static_cast<const char*>(v.content), static_cast<std::size_t>(v.content_length), format);
    }
}

// Writes the value's text at p: room for it was made.
char* write_text_value(char* p, column_kind kind, const void* values, std::size_t row, const text_format& format)
{
    switch (kind) {
    case column_kind::timestamp: return write_time_point(p, static_cast<const zdr_timespec_t*>(values)[row]);
    case column_kind::int64: return write_int64(p, static_cast<const std::int64_t*>(values)[row]);
    case column_kind::float64: return write_double(p, static_cast<const double*>(values)[row]);
    case column_kind::string:
    case column_kind::blob: {
        text_cursor out{p};
        put_text_value(out, kind, values, row, format);
        return out.p;
    }
    }
    return p;
}

} // namespace

void append_escaped_text(std::string& out, const char* data, std::size_t size, const text_format& format)
{
    escape_into(out, data, size, format);
}

void append_text_value(std::string& out, column_kind kind, const void* values, std::size_t row,
                       const text_format& format)
{
    if (kind == column_kind::string || kind == column_kind::blob) {
        put_text_value(out, kind, values, row, format);
        return;
    }
    char buf[time_point_room];
    out.append(buf, static_cast<std::size_t>(write_text_value(buf, kind, values, row, format) - buf));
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
    const std::size_t width = columns_.size();
    for (std::size_t at = 0; at < n; at += rows_per_write) {
        const std::size_t end = std::min(n, at + rows_per_write);
        // Room for the longest texts the rows can have: a delimiter or the
        // line feed after each value, the bound of each fixed-width value
        // and of each text's escapes.
        std::size_t room = (end - at) * width;
        for (std::size_t c = 0; c < width; ++c) {
            const column_kind kind = columns_[c].kind;
            room += kind == column_kind::string || kind == column_kind::blob ? text_room(kind, columns[c], at, end)
                    : kind == column_kind::timestamp                         ? (end - at) * time_point_room
                                                                             : (end - at) * number_room;
        }
        if (width != 0 && room <= max_group_room) {
            const std::size_t kept = buffer_.size();
            buffer_.resize_and_overwrite(kept + room, [&](char* base, std::size_t) {
                char* p = base + kept;
                for (std::size_t r = at; r < end; ++r) {
                    for (std::size_t c = 0; c < width; ++c) {
                        p = write_text_value(p, columns_[c].kind, columns[c], r, format_);
                        *p++ = format_.delimiter;
                    }
                    p[-1] = '\n';
                }
                return static_cast<std::size_t>(p - base);
            });
        } else {
            // Long texts: appended as they come rather than room made for
            // six times their bytes.
            for (std::size_t r = at; r < end; ++r) {
                for (std::size_t c = 0; c < width; ++c) {
                    if (c) buffer_.push_back(format_.delimiter);
                    append_text_value(buffer_, columns_[c].kind, columns[c], r, format_);
                }
                buffer_.push_back('\n');
            }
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
