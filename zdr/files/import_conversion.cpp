#include "zdr/files/import_conversion.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "zdr/files/import_numbers.hpp"
#include "zdr/files/timestamp_parser.hpp"
#include "zdr/util/kernel_types.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::files {

namespace {

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
constexpr zdr_timespec_t timespec_null{int64_null, int64_null};
constexpr const char* empty_text = "";

template <typename T>
T null_of() noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>)
        return int64_null;
    else if constexpr (std::is_same_v<T, double>)
        return std::numeric_limits<double>::quiet_NaN();
    else if constexpr (std::is_same_v<T, zdr_timespec_t>)
        return timespec_null;
    else
        return T{nullptr, 0};
}

// The characters trim_blanks takes off a cell's ends.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// A cell is read whole: "15garbage" or "1.5e3" is no int64, "0.2abc" no
// double. A number stored as its prefix would be a value nobody wrote.
bool parse_int64(std::string_view t, std::int64_t& out) noexcept
{
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, out);
    return r.ec == std::errc{} && r.ptr == end;
}

bool parse_double(std::string_view t, double& out) noexcept
{
    // The plain decimals most files hold, without the general parser.
    if (read_plain_decimal(t, out)) return true;
    std::size_t b = 0;
    while (b < t.size() && (t[b] == ' ' || (t[b] >= '\t' && t[b] <= '\r'))) ++b;
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data() + b, end, out, std::chars_format::general);
    if (r.ec != std::errc{} || r.ptr != end) return false;
    if (std::isinf(out)) out = std::numeric_limits<double>::quiet_NaN();
    return true;
}

// A cell's text as a report shows it: printable text and valid UTF-8 as
// they are, every other byte (controls, broken sequences, the bytes of a
// binary column) as \xNN, so that no raw byte reaches a message.
std::string printable_cell(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&out](unsigned char c) {
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        if (n != 0 && i + n <= text.size() && util::is_valid_utf8(text.data() + i, n)) {
            out.append(text.data() + i, n);
            i += n;
            continue;
        }
        escape(c);
        ++i;
    }
    return out;
}

// The double nearest to unscaled * 10^-scale: the decimal's digits read
// as a decimal text, so the rounding is done once, correctly.
double decimal_to_double(__int128 unscaled, int scale) noexcept
{
    char buf[64];
    char* end = buf + sizeof buf;
    char* p = end;
    const bool negative = unscaled < 0;
    auto u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(unscaled)
                      : static_cast<unsigned __int128>(unscaled);
    // The exponent first, as the text is written from its end.
    char exponent[8];
    const auto e = std::to_chars(exponent, exponent + sizeof exponent, -scale);
    p -= e.ptr - exponent;
    std::memcpy(p, exponent, static_cast<std::size_t>(e.ptr - exponent));
    *--p = 'e';
    do {
        *--p = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    if (negative) *--p = '-';
    double v = 0;
    (void)std::from_chars(p, end, v);
    return v;
}

// Timestamp of `v` counted in units of 1 / per_second seconds. The split is
// floored, so that a time before 1970 keeps its nanoseconds in
// 0..999,999,999 as every time point does: -1 ms is (-1 s, 999,000,000 ns),
// not (0 s, -1,000,000 ns), which would neither print nor compare as the
// instant it is.
inline zdr_timespec_t split_time(std::int64_t v, std::int64_t per_second) noexcept
{
    std::int64_t seconds = v / per_second;
    std::int64_t rest = v % per_second;
    if (rest < 0) {
        --seconds; // cannot wrap: a negative rest means per_second > 1
        rest += per_second;
    }
    return {seconds, rest * (1'000'000'000 / per_second)};
}

template <typename Buffer>
Buffer& grow(push_column_buffer& buffer, std::size_t n, std::size_t& base)
{
    auto& b = std::get<Buffer>(buffer);
    base = b.size();
    b.resize(base + n); // unwritten: the caller writes each new row
    return b;
}

// The kinds of a push column buffer, by their place in the variant.
enum buffer_kind : std::size_t { int64_buffer, double_buffer, timestamp_buffer, string_buffer, blob_buffer };

// Each valid row of `a` converted into the buffer, which grows by the
// array's rows (the invalid ones stay null): `convert(row, slot)` writes the
// row's value, or leaves the null there.
template <typename Out, typename Convert>
void convert_valid_rows(const column_array& a, push_column_buffer& buffer, Convert convert)
{
    const auto n = static_cast<std::size_t>(a.length);
    std::size_t base = 0;
    auto& b = grow<push_values<Out>>(buffer, n, base);
    Out* out = b.data() + base;
    // Without a bitmap every row is valid (unless all are null): one loop
    // without a test a row.
    if (a.validity.empty() && (a.null_count != a.length || a.length == 0)) {
        for (std::size_t i = 0; i < n; ++i) convert(static_cast<std::int64_t>(i), out[i]);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = static_cast<std::int64_t>(i);
        if (a.is_valid(row))
            convert(row, out[i]);
        else
            out[i] = null_of<Out>();
    }
}

// An int64 array into an int64 or a double buffer.
bool convert_int64_array(const column_array& a, push_column_buffer& buffer, std::size_t kind)
{
    if (kind == int64_buffer) {
        convert_valid_rows<std::int64_t>(
            a, buffer, [&](std::int64_t row, std::int64_t& slot) { slot = a.value<std::int64_t>(row); });
        return true;
    }
    if (kind == double_buffer) {
        convert_valid_rows<double>(
            a, buffer, [&](std::int64_t row, double& slot) { slot = static_cast<double>(a.value<std::int64_t>(row)); });
        return true;
    }
    return false;
}

// A double array into an int64 or a double buffer.
bool convert_float64_array(const column_array& a, push_column_buffer& buffer, std::size_t kind)
{
    if (kind == int64_buffer) {
        convert_valid_rows<std::int64_t>(a, buffer, [&](std::int64_t row, std::int64_t& slot) {
            const double v = a.value<double>(row);
            // Outside the range (and NaN) the conversion is undefined:
            // those values are the null.
            slot = v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : int64_null;
        });
        return true;
    }
    if (kind == double_buffer) {
        convert_valid_rows<double>(a, buffer, [&](std::int64_t row, double& slot) { slot = a.value<double>(row); });
        return true;
    }
    return false;
}

// A timestamp array, in any unit, into a timestamp buffer.
bool convert_timestamp_array(const column_array& a, push_column_buffer& buffer, std::size_t kind)
{
    if (kind != timestamp_buffer) return false;
    static constexpr std::int64_t per_second[] = {1, 1000, 1'000'000, 1'000'000'000};
    const std::int64_t unit = per_second[static_cast<int>(a.type.unit)];
    // Nanoseconds, the unit files of this library hold, split by a
    // constant (a multiplication, not a division a row).
    if (unit == 1'000'000'000) {
        convert_valid_rows<zdr_timespec_t>(a, buffer, [&](std::int64_t row, zdr_timespec_t& slot) {
            slot = split_time(a.value<std::int64_t>(row), 1'000'000'000);
        });
        return true;
    }
    convert_valid_rows<zdr_timespec_t>(a, buffer, [&](std::int64_t row, zdr_timespec_t& slot) {
        slot = split_time(a.value<std::int64_t>(row), unit);
    });
    return true;
}

// A typed array into the buffer; false, with nothing added, when the
// buffer's kind cannot take the array's type.
bool convert_typed_array(const column_array& a, push_column_buffer& buffer)
{
    const std::size_t kind = buffer.index();
    switch (a.type.kind) {
    case value_kind::int64: return convert_int64_array(a, buffer, kind);
    case value_kind::float64: return convert_float64_array(a, buffer, kind);
    case value_kind::date64:
        if (kind != timestamp_buffer) return false;
        convert_valid_rows<zdr_timespec_t>(a, buffer, [&](std::int64_t row, zdr_timespec_t& slot) {
            slot = split_time(a.value<std::int64_t>(row), 1000);
        });
        return true;
    case value_kind::timestamp: return convert_timestamp_array(a, buffer, kind);
    case value_kind::decimal:
        // A decimal feeds a double column with its scale applied; any other
        // column is refused with both types named.
        if (kind != double_buffer) return false;
        convert_valid_rows<double>(a, buffer, [&](std::int64_t row, double& slot) {
            slot = decimal_to_double(a.value<__int128>(row), a.type.scale);
        });
        return true;
    default: return false;
    }
}

// Where a text array's cells stand in the file, for the failed cells' log.
struct cell_place {
    std::uint64_t row_offset;
    std::uint64_t file_column_index;
    import_error_log& log;
};

// Each valid cell of a text array, trimmed, parsed into the buffer by
// `parse(text, slot)`, which writes the slot when it returns true (the
// null is written here otherwise). A cell that does not parse and is no null token is a failed cell;
// the conversion stops once the log is past its limit.
template <typename Out, typename Parse>
zdr_error_t parse_text_cells(const column_array& a, push_column_buffer& buffer, const cell_place& place, Parse parse,
                             bool trim = true)
{
    const auto n = static_cast<std::size_t>(a.length);
    std::size_t base = 0;
    auto& b = grow<push_values<Out>>(buffer, n, base);
    Out* const out = b.data() + base;
    for (std::size_t i = 0; i < n; ++i) {
        if (!a.is_valid(static_cast<std::int64_t>(i))) {
            out[i] = null_of<Out>();
            continue;
        }
        auto t = a.text(static_cast<std::int64_t>(i));
        // Most cells have no blank at either end: no call for them.
        if (trim && !t.empty() && (is_blank(t.front()) || is_blank(t.back()))) t = trim_blanks(t);
        if (parse(t, out[i])) continue;
        out[i] = null_of<Out>();
        if (is_null_token(t)) continue;
        if (!place.log.add_failed_cell(place.file_column_index + 1, place.row_offset + i + 1, t)) {
            std::fill(out + i + 1, out + n, null_of<Out>());
            return zdr_e_invalid_argument;
        }
    }
    return zdr_e_ok;
}

// A text (string or binary) array into the buffer, cell by cell.
zdr_error_t convert_text_cells(const column_array& a, push_column_buffer& buffer, const cell_place& place)
{
    const auto view = [](std::string_view t, auto& slot) {
        slot = {t.empty() ? empty_text : t.data(), t.size()};
        return true;
    };
    switch (buffer.index()) {
    case int64_buffer:
        return parse_text_cells<std::int64_t>(a, buffer, place, [](std::string_view t, std::int64_t& slot) {
            std::int64_t v;
            if (!parse_int64(t, v)) return false;
            slot = v;
            return true;
        });
    case double_buffer:
        return parse_text_cells<double>(a, buffer, place, [](std::string_view t, double& slot) {
            double v;
            if (!parse_double(t, v)) return false;
            slot = v;
            return true;
        });
    case timestamp_buffer: {
        iso8601_day_memo day;
        return parse_text_cells<zdr_timespec_t>(a, buffer, place, [&day](std::string_view t, zdr_timespec_t& slot) {
            zdr_timespec_t v;
            const auto rc = parse_iso8601_timestamp(t, v, day);
            // A cell the parser skips is the null, and no failure.
            slot = rc == zdr_e_ok ? v : timespec_null;
            return rc == zdr_e_ok || rc == zdr_e_skipped;
        });
    }
    // A binary or text value of a typed file is stored as it is: a leading
    // space or a trailing tab is part of it. Only a text file's field is
    // trimmed.
    case string_buffer: return parse_text_cells<zdr_string_t>(a, buffer, place, view, a.cells_of_text_file);
    default: return parse_text_cells<zdr_blob_t>(a, buffer, place, view, a.cells_of_text_file);
    }
}

} // namespace

bool make_push_column_buffer(std::int32_t code, push_column_buffer& out)
{
    using kernel::column_type;
    // A code outside the column types would wrap into one in the cast.
    if (!kernel::column_type_name(code)) return false;
    switch (static_cast<column_type>(code)) {
    case column_type::double_: out.emplace<push_values<double>>(); return true;
    case column_type::blob: out.emplace<push_values<zdr_blob_t>>(); return true;
    case column_type::int64: out.emplace<push_values<std::int64_t>>(); return true;
    case column_type::timestamp: out.emplace<push_values<zdr_timespec_t>>(); return true;
    case column_type::string:
    case column_type::symbol: out.emplace<push_values<zdr_string_t>>(); return true;
    }
    return false;
}

const char* column_type_name(std::int32_t t) noexcept
{
    return kernel::column_type_name(t).value_or("uninitialized").data();
}

bool import_error_log::add_invalid_row(std::int64_t row, bool not_enough)
{
    invalid_rows_.emplace_back(row, not_enough);
    return within_limit();
}

bool import_error_log::add_failed_cell(std::uint64_t column, std::uint64_t row, std::string_view text)
{
    failed_cells_.emplace(std::pair{column, row}, std::string{text});
    return within_limit();
}

bool import_error_log::add_problem(std::uint64_t column, std::uint64_t row, std::string text)
{
    problems_.push_back({column, row, std::move(text)});
    return within_limit();
}

void import_error_log::roll_back(const mark& m)
{
    if (invalid_rows_.size() > m.invalid_rows) invalid_rows_.resize(m.invalid_rows);
    if (problems_.size() > m.problems) problems_.resize(m.problems);
    std::erase_if(failed_cells_, [&](const auto& cell) { return cell.first.second >= m.first_row; });
}

void import_error_log::report() const
{
    for (const auto& [row, not_enough] : invalid_rows_) {
        const char* what = not_enough ? "Not enough cells" : "Too many cells";
        messages_.push_back(row < 0 ? fmt::format("[row ?] {}.", what) : fmt::format("[row {}] {}.", row, what));
    }
    for (const auto& [key, text] : failed_cells_)
        messages_.push_back(fmt::format("[column {}, row {}] {} '{}'.", key.first, key.second, "Failed to parse cell",
                                        printable_cell(text)));
    for (const auto& p : problems_)
        messages_.push_back(fmt::format("[column {}, row {}] {}.", p.column, p.row, p.text));
}

bool is_null_token(std::string_view text) noexcept
{
    if (text.empty()) return true;
    const auto first = text.find_first_not_of("_+-#@$");
    if (first != std::string_view::npos) text.remove_prefix(first);
    const auto last = text.find_last_not_of("!-.");
    if (last != std::string_view::npos) text = text.substr(0, last + 1);
    if (text.size() > 7) return false;
    static constexpr std::string_view tokens[] = {"BLANK", "INF", "MISSING", "N/A",  "NA",
                                                  "NAN",   "NIL", "NONE",    "NULL", "(VOID)"};
    for (const auto token : tokens) {
        if (token.size() != text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < text.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(text[i])) == static_cast<unsigned char>(token[i]);
        if (same) return true;
    }
    return false;
}

zdr_error_t convert_import_array(const column_array& a, push_column_buffer& buffer, const import_column& column,
                                 std::uint64_t row_offset, std::uint64_t file_column_index,
                                 std::vector<std::string>& messages, import_error_log& log)
{
    if (a.type.kind == value_kind::string || a.type.kind == value_kind::binary)
        return convert_text_cells(a, buffer, {row_offset, file_column_index, log});
    if (convert_typed_array(a, buffer)) return zdr_e_ok;
    messages.push_back(fmt::format("Unsupported conversion from '{}' to '{}' for column {} ('{}').", type_name(a.type),
                                   column_type_name(column.type), file_column_index + 1, column.name));
    return zdr_e_invalid_argument;
}

} // namespace zdr::files
