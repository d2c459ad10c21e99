#include "zdr/log/sink.hpp"

#include "zdr/sys/fixed_text.hpp"
#include "zdr/time/calendar.hpp"

#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace zdr::log {

namespace {

using line = sys::fixed_text;
using sys::put_padded;

// Strict UTF-8 decoding with the behaviour of the classic table-driven
// decoder: a byte that makes the sequence invalid is dropped together with
// the partial character, and decoding restarts with the next byte; an
// incomplete sequence at the end is dropped. Overlong forms, surrogates and
// code points above U+10FFFF are invalid.
template <typename Emit>
void decode_utf8(std::string_view text, Emit&& emit)
{
    std::uint32_t cp = 0;
    int need = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xbf;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (need == 0) {
            if (b < 0x80) {
                if (!emit(b)) return;
                continue;
            }
            lo = 0x80;
            hi = 0xbf;
            if (b >= 0xc2 && b <= 0xdf) {
                need = 1;
                cp = b & 0x1fu;
            } else if (b >= 0xe0 && b <= 0xef) {
                need = 2;
                cp = b & 0x0fu;
                if (b == 0xe0) lo = 0xa0;
                if (b == 0xed) hi = 0x9f;
            } else if (b >= 0xf0 && b <= 0xf4) {
                need = 3;
                cp = b & 0x07u;
                if (b == 0xf0) lo = 0x90;
                if (b == 0xf4) hi = 0x8f;
            }
            // Any other lead byte is rejected and dropped.
            continue;
        }
        if (b < lo || b > hi) {
            need = 0; // the partial character and this byte are dropped
            continue;
        }
        cp = (cp << 6) | (b & 0x3fu);
        lo = 0x80;
        hi = 0xbf;
        if (--need == 0 && !emit(cp)) return;
    }
}

constexpr char hex_digits[] = "0123456789abcdef";

// Escape of one code point; returns its length (at most 12).
std::size_t escape_code_point(std::uint32_t cp, char* out) noexcept
{
    auto u_escape = [](std::uint32_t v, char* o) {
        o[0] = '\\';
        o[1] = 'u';
        o[2] = hex_digits[(v >> 12) & 0xf];
        o[3] = hex_digits[(v >> 8) & 0xf];
        o[4] = hex_digits[(v >> 4) & 0xf];
        o[5] = hex_digits[v & 0xf];
    };
    // Backspace, tab, line feed, form feed and carriage return (8 to 13 but
    // the vertical tab), the quote and the backslash have escapes of one
    // character.
    char letter = 0;
    if (cp >= 8 && cp <= 13 && cp != 11)
        letter = "btn?fr"[cp - 8];
    else if (cp == '"' || cp == '\\')
        letter = static_cast<char>(cp);
    if (letter != 0) {
        out[0] = '\\';
        out[1] = letter;
        return 2;
    }
    if (cp >= 32 && cp <= 126) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp <= 0xffff) {
        u_escape(cp, out);
        return 6;
    }
    u_escape(0xd800 + ((cp - 0x10000) >> 10), out);
    u_escape(0xdc00 + (cp & 0x3ff), out + 6);
    return 12;
}

void write_fd(const io::file& f, const char* p, std::size_t n) noexcept
{
    (void)f.write(p, n); // write errors are ignored
}

std::int64_t now_milliseconds() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::size_t json_escape(std::string_view text, char* out, std::size_t capacity) noexcept
{
    std::size_t size = 0;
    decode_utf8(text, [&](std::uint32_t cp) {
        char tmp[12];
        const std::size_t n = escape_code_point(cp, tmp);
        if (n > capacity - size) return false;
        if (out != nullptr) std::memcpy(out + size, tmp, n);
        size += n;
        return true;
    });
    return size;
}

std::size_t format_timestamp(char* out, std::int64_t seconds, std::int64_t nanoseconds) noexcept
{
    const std::int64_t days = zdr::time::floor_div(seconds, 86400);
    const std::int64_t secs = zdr::time::floor_mod(seconds, 86400);
    const zdr::time::civil_date date = zdr::time::civil_from_days(days);
    const std::int64_t m = date.month;
    const std::int64_t d = date.day;
    const std::int64_t y = date.year;

    put_padded(out, y < 0 ? 0 : y % 10000, 4);
    out[4] = '-';
    put_padded(out + 5, m, 2);
    out[7] = '-';
    put_padded(out + 8, d, 2);
    out[10] = 'T';
    put_padded(out + 11, secs / 3600, 2);
    out[13] = ':';
    put_padded(out + 14, secs / 60 % 60, 2);
    out[16] = ':';
    put_padded(out + 17, secs % 60, 2);
    out[19] = '.';
    put_padded(out + 20, nanoseconds < 0 ? 0 : nanoseconds % 1000000000, 9);
    out[29] = 'Z';
    return timestamp_size;
}

namespace {

// The fields every line opens with, each written after its own separator.
struct head_separators {
    std::string_view timestamp;
    std::string_view process_id;
    std::string_view thread_id;
    std::string_view level;
};

// <time>\t<pid>\t<tid>\t<level>
constexpr head_separators text_head{"", "\t", "\t", "\t"};
// {"timestamp":"<time>","process_id":<pid>,"thread_id":<tid>,"level":"<level>
constexpr head_separators json_head{"{\"timestamp\":\"", "\",\"process_id\":", ",\"thread_id\":", ",\"level\":\""};

void put_head(line& l, const record& rec, const head_separators& separators) noexcept
{
    char ts[timestamp_size];
    l.put(separators.timestamp);
    l.put(ts, format_timestamp(ts, rec.seconds, rec.nanoseconds));
    l.put(separators.process_id);
    l.put_unsigned(rec.process_id);
    l.put(separators.thread_id);
    l.put_unsigned(rec.thread_id);
    l.put(separators.level);
    l.put(level_name(rec.lvl));
}

// The size of a context field as written, ,"client_<key>":"<value>" or
// ,"$client_<key>":"<value>" for a key that starts with '$'; 0 for an empty
// key, which is not written.
std::size_t context_field_size(const auto& kv) noexcept
{
    if (kv.first.empty()) return 0;
    const bool dollar = kv.first.front() == '$';
    const std::size_t key = dollar ? kv.first.size() - 1 : kv.first.size();
    return (dollar ? 10 : 9) + key + 3 + json_escape(kv.second, nullptr, std::numeric_limits<std::size_t>::max()) + 1;
}

// The size of the whole fields, taken in order, that fit in `budget`.
std::size_t kept_context_size(const record& rec, std::size_t budget) noexcept
{
    std::size_t used = 0;
    for (const auto& kv : rec.context) {
        const std::size_t n = context_field_size(kv);
        if (n != 0 && used + n <= budget) used += n;
    }
    return used;
}

// Every context field when `all_fit`, else the whole fields kept_context_size
// counted (`kept` bytes).
void put_context_fields(line& l, const record& rec, bool all_fit, std::size_t kept) noexcept
{
    std::size_t written = 0;
    for (const auto& kv : rec.context) {
        const std::size_t n = context_field_size(kv);
        if (n == 0) continue;
        if (!all_fit && written + n > kept) continue;
        written += n;
        const bool dollar = kv.first.front() == '$';
        l.put(dollar ? ",\"$client_" : ",\"client_");
        l.put(std::string_view(kv.first).substr(dollar ? 1 : 0));
        l.put("\":\"");
        l.size += json_escape(kv.second, l.out + l.size, l.capacity - l.size);
        l.put_char('"');
    }
}

} // namespace

std::size_t format_text_line(char* out, std::size_t capacity, const record& rec) noexcept
{
    if (capacity == 0) return 0;
    // The line feed always follows, within the capacity.
    line l{out, capacity - 1};
    put_head(l, rec, text_head);
    l.put_char('\t');
    l.put(rec.message());
    out[l.size] = '\n';
    return l.size + 1;
}

std::size_t format_json_line(char* out, std::size_t capacity, const record& rec) noexcept
{
    static constexpr std::string_view message_open = ",\"message\":\"";
    static constexpr std::string_view close = "}\n";

    line l{out, capacity};
    put_head(l, rec, json_head);
    l.put_char('"');

    // Room for everything after the envelope's head: the message with its
    // quotes, the context fields, "}" and the line feed.
    const std::size_t fixed = message_open.size() + 1 + close.size();
    if (l.size + fixed > capacity) return 0; // cannot happen with the logger's buffer
    const std::size_t room = capacity - l.size - fixed;

    // Measure the context fields; when they and the message do not fit
    // together, the fields get at most half of the room (whole fields only)
    // and the message is cut.
    std::size_t context_size = 0;
    for (const auto& kv : rec.context) context_size += context_field_size(kv);

    const bool raw_json = (rec.flags & record_flag_json_message) != 0;
    const std::size_t message_size =
        raw_json ? rec.message().size() : json_escape(rec.message(), nullptr, std::numeric_limits<std::size_t>::max());
    const bool all_fit = context_size + message_size <= room;
    const std::size_t context_used = all_fit ? 0 : kept_context_size(rec, std::min(context_size, room / 2));

    // The message. Raw JSON is written as is only when it fits whole; a cut
    // would break it, so an oversized one is written as an escaped string.
    const std::size_t message_room = room - (all_fit ? context_size : context_used);
    if (raw_json && message_size <= message_room + 2) {
        l.put(",\"message\":");
        l.put(rec.message());
    } else {
        l.put(message_open);
        l.size += json_escape(rec.message(), out + l.size, message_room);
        l.put_char('"');
    }

    put_context_fields(l, rec, all_fit, context_used);
    l.put(close);
    return l.size;
}

// ---------------------------------------------------------------------------

console_sink::console_sink(std::FILE* stream) : stream_(stream), buffer_(std::make_unique<char[]>(line_buffer_size))
{
    std::ios_base::sync_with_stdio(false);
}

console_sink::console_sink(console_sink&& other)
    : stream_(other.stream_), buffer_(std::make_unique<char[]>(line_buffer_size))
{}

console_sink::~console_sink()
{
    if (buffer_) flush();
}

void console_sink::write(const record& rec) noexcept
{
    const std::size_t n = format_text_line(buffer_.get(), line_buffer_size, rec);
    (void)std::fwrite(buffer_.get(), 1, n, stream_);
}

void console_sink::flush() noexcept
{
    std::fflush(stream_);
    std::fflush(stderr);
}

file_sink::file_sink(std::filesystem::path path) : path_(std::move(path))
{
    if (path_.empty()) throw std::invalid_argument("An empty path is not a valid log output");
    buffer_ = std::make_unique<char[]>(line_buffer_size);
}

bool file_sink::prepare() noexcept
{
    try {
        const std::filesystem::path parent = path_.parent_path();
        std::error_code ec;
        const auto st = std::filesystem::status(parent, ec);
        if ((ec || st.type() == std::filesystem::file_type::not_found) && !parent.empty()) {
            std::error_code create_ec;
            std::filesystem::create_directories(parent, create_ec);
            if (create_ec) return false;
        } else if (ec) {
            return false;
        }
        if (rotate_pending_) {
            rotate_pending_ = false;
            if (!rotate()) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool file_sink::rotate() noexcept
{
    try {
        std::error_code ec;
        const auto st = std::filesystem::status(path_, ec);
        if (ec && st.type() != std::filesystem::file_type::not_found) return false;
        if (st.type() == std::filesystem::file_type::not_found) return true;
        std::filesystem::path moved = path_;
        moved += fmt::format(".{:014}", now_milliseconds());
        std::filesystem::rename(path_, moved, ec);
        return !ec;
    } catch (...) {
        return false;
    }
}

bool file_sink::open() noexcept
{
    file_.close();
    const auto ec = file_.open(path_, io::open_mode::append);
    return !ec && file_.is_open();
}

void file_sink::write(const record& rec) noexcept
{
    const std::size_t n = format_text_line(buffer_.get(), line_buffer_size, rec);
    write_fd(file_, buffer_.get(), n);
}

void json_file_sink::write(const record& rec) noexcept
{
    const std::size_t n = format_json_line(buffer_.get(), line_buffer_size, rec);
    if (n != 0) write_fd(file_, buffer_.get(), n);
}

namespace {

template <typename File>
bool deliver_to_file(std::span<record* const> batch, File& f) noexcept
{
    if (!f.prepare() || !f.open()) return false;
    for (const record* r : batch) f.write(*r);
    f.close();
    return true;
}

} // namespace

bool deliver_to_sink(std::span<record* const> batch, sink& output) noexcept
{
    struct visitor {
        std::span<record* const> batch;
        bool operator()(console_sink& s) const noexcept
        {
            for (const record* r : batch) s.write(*r);
            return true;
        }
        bool operator()(file_sink& s) const noexcept { return deliver_to_file(batch, s); }
        bool operator()(json_file_sink& s) const noexcept { return deliver_to_file(batch, s); }
        bool operator()(syslog_sink&) const noexcept { return false; }
        bool operator()(callback_sink& s) const noexcept
        {
            if (s.function == nullptr) return false;
            for (const record* r : batch) s.function(*r, s.user_data);
            return true;
        }
    };
    return std::visit(visitor{batch}, output);
}

void flush_sink(sink& output) noexcept
{
    if (auto* c = std::get_if<console_sink>(&output)) c->flush();
}

} // namespace zdr::log
