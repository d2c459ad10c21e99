#include "zdr/client/push/batch_validation.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "zdr/client/metadata/symbol_types.hpp"
#include "zdr/client/push/push_refusal.hpp"
#include "zdr/client/push/text_address.hpp"
#include "zdr/client/requests/name_checks.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/argument_checks.hpp"
#include "zdr/util/text_forms.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::client {

namespace {

// The caller's bytes do not change during the call, so a value repeated by
// address (text_address.hpp) is validated once: a table keyed by the value's
// address remembers the values found valid, with room enough for a few
// constants to keep a slot each.
class validated_strings {
public:
    [[nodiscard]] bool contains(const zdr_string_t& v) const noexcept
    {
        const entry& e = entries_[slot(v)];
        return e.data == v.data && e.length == v.length;
    }
    void add(const zdr_string_t& v) noexcept { entries_[slot(v)] = {v.data, v.length}; }

private:
    struct entry {
        const char* data = nullptr;
        std::uint64_t length = 0;
    };
    static std::size_t slot(const zdr_string_t& v) noexcept { return text_address_slot<8>(v); }
    std::array<entry, 256> entries_{};
};

constexpr std::uint64_t valid_flags =
    ZDR_EXP_BATCH_PUSH_FLAG_WRITE_THROUGH | ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH;

std::uint64_t first_faulty_timestamp(const zdr_timespec_t* ts, std::size_t first, std::size_t last) noexcept
{
    for (std::size_t r = first; r < last; ++r)
        if (timestamp_fault(ts[r]) != value_fault::none) return r;
    return no_faulty_row;
}

// The first faulty timestamp of [first, last) (no_faulty_row for none), and
// in `ordered` whether those rows, each with the row before it (the row
// before `first` too), are in timestamp order. One pass: rows are taken in
// blocks whose tests are folded into two words without a branch per row,
// and only a block that holds a faulty row is read again, row by row. Past
// the first fault nothing is read: the push is refused by it.
std::uint64_t scan_timestamps(const zdr_timespec_t* ts, std::size_t first, std::size_t last, bool& ordered) noexcept
{
    constexpr std::size_t block = 64;
    ordered = true;
    if (first >= last) return no_faulty_row;
    std::int64_t previous_s = ts[first > 0 ? first - 1 : first].tv_sec;
    std::int64_t previous_ns = ts[first > 0 ? first - 1 : first].tv_nsec;
    unsigned behind = 0;
    for (std::size_t begin = first; begin < last; begin += block) {
        const std::size_t end = std::min(last, begin + block);
        unsigned bad = 0;
        for (std::size_t r = begin; r < end; ++r) {
            const std::int64_t s = ts[r].tv_sec, ns = ts[r].tv_nsec;
            // Negative values become large ones as unsigned: one test each
            // for "before 1970" and "too late", and one for the nanoseconds.
            bad |= static_cast<unsigned>(static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(max_push_seconds)) |
                   static_cast<unsigned>(static_cast<std::uint64_t>(ns) >= 1'000'000'000u) |
                   static_cast<unsigned>((s == max_push_seconds) & (ns > max_push_nanoseconds));
            behind |=
                static_cast<unsigned>(s < previous_s) | static_cast<unsigned>((s == previous_s) & (ns < previous_ns));
            previous_s = s;
            previous_ns = ns;
        }
        if (bad != 0) {
            ordered = behind == 0;
            return first_faulty_timestamp(ts, begin, end);
        }
    }
    ordered = behind == 0;
    return no_faulty_row;
}

// The first row in [first, last) whose text is not UTF-8. Rows are taken in
// blocks, read without a test per row that depends on the text: a value
// whose address and length were seen valid before (a symbol repeated from a
// few constants) is skipped by its address alone, and the bytes of the
// block's other short texts are OR-ed into one word. Only a block that holds
// a long text or a byte above 0x7F is read again row by row, each text then
// validated in full; the addresses noted in such a block are trusted only
// once that pass has found every text of it valid. A column of distinct
// values (an order id) finds nothing by address: after a block in which few
// rows were found by address, the short texts of the next blocks are only
// OR-ed, and every eighth block tries the addresses again.
std::uint64_t first_invalid_text(const zdr_string_t* values, std::size_t first, std::size_t last) noexcept
{
    constexpr std::size_t block = 64;
    validated_strings validated;
    bool by_address = true;
    std::size_t blocks = 0;
    for (std::size_t begin = first; begin < last; begin += block, ++blocks) {
        const std::size_t end = std::min(last, begin + block);
        std::uint64_t bits = 0;
        bool long_text = false;
        if (by_address || blocks % 8 == 0) {
            std::size_t found = 0;
            for (std::size_t r = begin; r < end; ++r) {
                const zdr_string_t& v = values[r];
                if (v.data == nullptr) continue;
                if (validated.contains(v)) {
                    ++found;
                    continue;
                }
                if (v.length > util::detail::short_text_max) {
                    long_text = true;
                    continue;
                }
                bits |= util::detail::short_text_bits(v.data, v.length);
                validated.add(v);
            }
            by_address = found * 2 >= end - begin;
        } else {
            for (std::size_t r = begin; r < end; ++r) {
                const zdr_string_t& v = values[r];
                if (v.data == nullptr) continue;
                if (v.length > util::detail::short_text_max) {
                    long_text = long_text || !validated.contains(v);
                    continue;
                }
                bits |= util::detail::short_text_bits(v.data, v.length);
            }
        }
        if (!long_text && (bits & util::detail::ascii_high_bits) == 0) continue;
        for (std::size_t r = begin; r < end; ++r) {
            const zdr_string_t& v = values[r];
            if (v.data == nullptr) continue;
            if (v.length <= util::detail::short_text_max && util::detail::short_ascii(v.data, v.length)) continue;
            if (!util::is_valid_utf8(v.data, v.length)) return r;
            validated.add(v);
        }
    }
    return no_faulty_row;
}

// The first cell of [first, last) of a timestamp column whose nanoseconds
// are outside 0..999,999,999 and that is not the null timestamp. Blocks of
// rows are tested without a branch per row; only a block with a fault is
// read again.
std::uint64_t first_faulty_time_cell(const zdr_timespec_t* cells, std::size_t first, std::size_t last) noexcept
{
    constexpr std::size_t block = 64;
    constexpr std::int64_t null_part = std::numeric_limits<std::int64_t>::min();
    for (std::size_t begin = first; begin < last; begin += block) {
        const std::size_t end = std::min(last, begin + block);
        unsigned bad = 0;
        for (std::size_t r = begin; r < end; ++r) {
            const std::int64_t s = cells[r].tv_sec, ns = cells[r].tv_nsec;
            bad |= static_cast<unsigned>(static_cast<std::uint64_t>(ns) >= 1'000'000'000u) &
                   static_cast<unsigned>((s != null_part) | (ns != null_part));
        }
        if (bad == 0) continue;
        for (std::size_t r = begin; r < end; ++r)
            if (timestamp_cell_fault(cells[r]) != value_fault::none) return r;
    }
    return no_faulty_row;
}

void check_timestamps(const zdr_exp_batch_push_table_t& table, std::uint64_t row)
{
    if (row == no_faulty_row) return;
    const zdr_timespec_t* ts = table.data.timestamps;
    const auto s = ts[row].tv_sec;
    const auto ns = ts[row].tv_nsec;
    switch (timestamp_fault(ts[row])) {
    case value_fault::negative_timestamp:
        refuse_push("Invalid timestamp at data.timestamps[{}], negative values are not allowed (tv_sec={}, tv_nsec={})",
                    row, s, ns);
    case value_fault::nanoseconds_too_large:
        refuse_push("Invalid timestamp at data.timestamps[{}], nanoseconds cannot be more than 1 billion (tv_sec={}, "
                    "tv_nsec={})",
                    row, s, ns);
    default:
        refuse_push("Invalid timestamp at data.timestamps[{}], timestamp (tv_sec={}, tv_nsec={}) beyond allowed max "
                    "value of 2262-04-11T23:47:16 UTC",
                    row, s, ns);
    }
}

// Table and column names are entry names: the alias checks, under the
// element's C path. The path is only formatted for a name that fails.
template <typename... Args>
void check_name(const char* name, fmt::format_string<Args...> path, Args&&... args)
{
    const std::size_t n = api::bounded_strlen(name, max_alias_length + 1);
    const bool reserved = n >= 2 && name[0] == '.' && name[1] == '.';
    if (n != 0 && n <= max_alias_length && !reserved && util::is_valid_utf8(name, n)) return;
    (void)check_alias(name, fmt::format(path, std::forward<Args>(args)...), max_alias_length);
}

} // namespace

value_fault timestamp_fault(const zdr_timespec_t& t) noexcept
{
    if (t.tv_sec < 0 || t.tv_nsec < 0) return value_fault::negative_timestamp;
    if (t.tv_nsec >= 1'000'000'000) return value_fault::nanoseconds_too_large;
    if (t.tv_sec > max_push_seconds || (t.tv_sec == max_push_seconds && t.tv_nsec > max_push_nanoseconds))
        return value_fault::timestamp_too_late;
    return value_fault::none;
}

value_fault timestamp_cell_fault(const zdr_timespec_t& t) noexcept
{
    constexpr std::int64_t null_part = std::numeric_limits<std::int64_t>::min();
    if (t.tv_sec == null_part && t.tv_nsec == null_part) return value_fault::none;
    if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return value_fault::cell_nanoseconds;
    return value_fault::none;
}

value_fault text_fault(std::string_view text, bool symbol) noexcept
{
    if (symbol && symbol_holds_zero_byte(text)) return value_fault::nul_in_symbol;
    if (!util::is_valid_utf8(text.data(), text.size())) return value_fault::invalid_utf8;
    return value_fault::none;
}

std::string_view fault_text(value_fault fault) noexcept
{
    switch (fault) {
    case value_fault::none: return "";
    case value_fault::negative_timestamp: return "timestamp before 1970-01-01";
    case value_fault::nanoseconds_too_large: return "nanoseconds of 1 billion or more";
    case value_fault::timestamp_too_late: return "timestamp after 2262-04-11T23:47:16 UTC";
    case value_fault::invalid_utf8: return "text that is not valid UTF-8";
    case value_fault::nul_in_symbol: return "NUL character in a symbol";
    case value_fault::cell_nanoseconds: return "timestamp whose nanoseconds are outside 0 to 999999999";
    }
    return "";
}

void check_push_mode(const zdr_exp_batch_options_t& options)
{
    const auto mode = static_cast<std::int32_t>(options.mode);
    if (mode < 0 || mode > 3) refuse_push("Unknown batch push mode ({})", mode);
}

void check_push_flags(const zdr_exp_batch_options_t& options)
{
    if ((options.push_flags & ~valid_flags) != 0)
        refuse_push("Invalid combination of push flags provided ({})", options.push_flags);
}

void check_batch_column(const zdr_exp_batch_push_column_t& column, std::uint64_t table_index,
                        std::uint64_t column_index, std::uint64_t row_count, std::uint64_t faulty_row)
{
    if (column.name == nullptr)
        refuse_push("Null pointer at tables[{}].data.columns[{}].name", table_index, column_index);
    check_name(column.name, "tables[{}].data.columns[{}].name", table_index, column_index);
    if (row_count != 0 && column.data == nullptr)
        refuse_push("Null pointer at tables[{}].data.columns[{}].data ({} rows)", table_index, column_index, row_count);
    const auto type = static_cast<std::int32_t>(column.data_type);
    switch (type) {
    case zdr_column_type_double:
    case zdr_column_type_blob:
    case zdr_column_type_int64: return;
    case zdr_column_type_timestamp: {
        if (faulty_row != no_faulty_row) {
            const zdr_timespec_t& t = static_cast<const zdr_timespec_t*>(column.data)[faulty_row];
            refuse_push("Invalid timestamp at tables[{}].data.columns[{}].data[{}], nanoseconds must be from 0 to "
                        "999999999 (tv_sec={}, tv_nsec={})",
                        table_index, column_index, faulty_row, t.tv_sec, t.tv_nsec);
        }
        return;
    }
    case zdr_column_type_string: {
        if (faulty_row != no_faulty_row)
            refuse_push("Got invalid UTF-8 string (size {}) at tables[{}].data.columns[{}].name",
                        static_cast<const zdr_string_t*>(column.data)[faulty_row].length, table_index, column_index);
        return;
    }
    case zdr_column_type_symbol:
        refuse_push(
            "Symbol type at tables[{}].data.columns[{}].data_type (use string type because it's how the data is "
            "stored client-side)",
            table_index, column_index);
    case zdr_column_type_uninitialized:
        if (row_count != 0)
            refuse_push("Uninitialized data type at tables[{}].data.columns[{}].data_type ({} rows)", table_index,
                        column_index, row_count);
        return;
    default:
        refuse_push("Unknown data type at tables[{}].data.columns[{}].data_type ({})", table_index, column_index, type);
    }
}

namespace {

// Whether check_batch_column accepts the column without reading a row.
bool column_shape_passes(const zdr_exp_batch_push_column_t& column, std::uint64_t row_count)
{
    try {
        check_batch_column(column, 0, 0, row_count, no_faulty_row);
        return true;
    } catch (const api_exception&) {
        return false;
    }
}

// The first faulty row of the timestamps and of every string and timestamp
// column, found in one pass over ranges of rows spread over `workers`. Only
// the columns before the first one whose own checks fail are read: the
// checks in their order reach no further, so no row is read that they would
// not read.
struct scanned_rows {
    std::uint64_t timestamps = no_faulty_row;
    bool in_order = true;               // the timestamps, as rows_in_order finds them
    std::vector<std::uint64_t> columns; // per column; no_faulty_row when not read
};

scanned_rows scan_rows(const zdr_exp_batch_push_table_t& table, worker_threads workers)
{
    // Small enough that a push of ten thousand rows is read on two threads.
    constexpr std::size_t grain = 4096;
    const auto& data = table.data;
    const auto rows = static_cast<std::size_t>(data.row_count);
    scanned_rows out;
    out.columns.assign(static_cast<std::size_t>(data.column_count), no_faulty_row);
    // The columns whose cells are read: texts and times, in column order.
    std::vector<std::size_t> read;
    for (std::uint64_t c = 0; c < data.column_count; ++c) {
        if (!column_shape_passes(data.columns[c], data.row_count)) break;
        const auto type = static_cast<std::int32_t>(data.columns[c].data_type);
        if ((type == zdr_column_type_string || type == zdr_column_type_timestamp) && rows != 0)
            read.push_back(static_cast<std::size_t>(c));
    }
    if (rows == 0 || (data.timestamps == nullptr && read.empty())) return out;

    const row_ranges ranges{rows, grain, 256};
    const std::size_t width = read.size() + 1; // the timestamps, then each column read
    std::vector<std::uint64_t> found(ranges.jobs * width, no_faulty_row);
    std::vector<std::uint8_t> ordered(ranges.jobs, 1);
    fan_out work{workers, ranges.jobs, [&](std::size_t j) {
                     const std::size_t first = ranges.begin(j), last = ranges.begin(j + 1);
                     std::uint64_t* slot = &found[j * width];
                     if (const zdr_timespec_t* ts = data.timestamps; ts != nullptr) {
                         // Each range also compares its first row with the
                         // row before it.
                         bool in_order = true;
                         slot[0] = scan_timestamps(ts, first, last, in_order);
                         ordered[j] = in_order ? 1 : 0;
                     }
                     for (std::size_t k = 0; k < read.size(); ++k) {
                         const zdr_exp_batch_push_column_t& column = data.columns[read[k]];
                         slot[k + 1] =
                             static_cast<std::int32_t>(column.data_type) == zdr_column_type_timestamp
                                 ? first_faulty_time_cell(static_cast<const zdr_timespec_t*>(column.data), first, last)
                                 : first_invalid_text(static_cast<const zdr_string_t*>(column.data), first, last);
                     }
                 }};
    work.finish_all();
    // Ranges are in row order: the first range with a fault holds the first.
    auto first_of = [&](std::size_t k) {
        for (std::size_t j = 0; j < ranges.jobs; ++j)
            if (found[j * width + k] != no_faulty_row) return found[j * width + k];
        return no_faulty_row;
    };
    out.timestamps = first_of(0);
    for (const std::uint8_t o : ordered) out.in_order = out.in_order && o != 0;
    for (std::size_t k = 0; k < read.size(); ++k) out.columns[read[k]] = first_of(k + 1);
    return out;
}

} // namespace

bool check_batch_table(const zdr_exp_batch_push_table_t& table, std::uint64_t table_index,
                       std::unordered_set<std::string_view>& seen, worker_threads workers)
{
    if (table.name == nullptr) refuse_push("Null pointer at tables[{}].name", table_index);
    check_name(table.name, "tables[{}].name", table_index);
    if (table.data.column_count != 0 && table.data.columns == nullptr)
        refuse_push("Null pointer at tables[{}].data.columns (expected {} columns)", table_index,
                    table.data.column_count);
    const scanned_rows scanned = scan_rows(table, workers);
    check_timestamps(table, scanned.timestamps);
    std::unordered_set<std::string_view> column_names;
    column_names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(table.data.column_count, 4096)));
    for (std::uint64_t c = 0; c < table.data.column_count; ++c) {
        const zdr_exp_batch_push_column_t& column = table.data.columns[c];
        check_batch_column(column, table_index, c, table.data.row_count, scanned.columns[c]);
        // Two cells of one name in a row would land in one column, the last
        // one's value silently replacing the first's.
        const std::string_view column_name{column.name};
        if (!column_names.insert(column_name).second)
            refuse_push("Duplicated column name at tables[{}].data.columns[{}].name (got '{}' twice)", table_index, c,
                        column_name);
    }
    const std::string_view name{table.name};
    if (!seen.insert(name).second)
        refuse_push("Duplicated table name at tables[{}].name (got '{}' twice)", table_index, name);
    const auto options = static_cast<std::int32_t>(table.options);
    if (options < 0 || options > 2) refuse_push("Unknown batch push options ({})", options);
    const auto creation = static_cast<std::int32_t>(table.creation);
    if (creation < 0 || creation > 1) refuse_push("Unknown batch push creation ({})", creation);
    return scanned.in_order;
}

void check_batch_tables(push_tables tables, worker_threads workers, std::vector<bool>* in_order)
{
    std::unordered_set<std::string_view> seen;
    seen.reserve(tables.size());
    if (in_order != nullptr) in_order->assign(tables.size(), true);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const bool ordered = check_batch_table(tables[i], i, seen, workers);
        if (in_order != nullptr) (*in_order)[i] = ordered;
    }
}

void check_truncate_ranges(push_tables tables)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        if (t.truncate_range_count == 0) continue;
        if (t.truncate_ranges == nullptr)
            refuse_push("Null pointer at tables[{}].truncate_ranges ({} ranges)", i, t.truncate_range_count);
        for (std::uint64_t r = 0; r < t.truncate_range_count; ++r) {
            const auto& range = t.truncate_ranges[r];
            if (range.end < range.begin)
                refuse_push("Invalid range at tables[{}].truncate_ranges[{}] (range=({}, {}))", i, r,
                            time::timestamp_text(range.begin), time::timestamp_text(range.end));
        }
    }
}

bool validate_batch(const zdr_exp_batch_options_t& options, push_tables tables, worker_threads workers,
                    std::vector<bool>* in_order)
{
    check_push_mode(options);
    check_push_flags(options);
    if (tables.empty()) return false;
    check_batch_tables(tables, workers, in_order);
    if (options.mode == zdr_exp_batch_push_truncate) check_truncate_ranges(tables);
    if (options.mode == zdr_exp_batch_push_transactional &&
        (options.push_flags & ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH) != 0)
        refuse_push("Asynchronous client push is not supported for transactional batch push");
    // A truncate push runs in a transaction too, which commits when the call
    // ends: replies arriving later would record into a transaction that is
    // gone, and the writes would never be committed.
    if (options.mode == zdr_exp_batch_push_truncate &&
        (options.push_flags & ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH) != 0)
        refuse_push("Asynchronous client push is not supported for truncate batch push");
    return true;
}

} // namespace zdr::client
