/*
 * Provides the row-level steps of a pivot: it turns pivot values into grouping keys, printed text
 * and an order, and lays their rows out on a common time axis. rows_of gathers the rows behind one
 * pivoted column in time order, time_axis merges several such lists into an axis, and
 * spread_column writes source values at given axis positions with nulls elsewhere. one_table_axis
 * builds an axis directly from a column whose times are already sorted. In both axis builders a
 * time is repeated as often as the column or group that holds it most, so each of its rows can
 * have a slot of its own.
 */
#include "zdr/query/execution/pivot_rows.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/column_walkers.hpp"

namespace zdr::query::pivot_stage_detail {

// Keys are the raw bytes of the value, so they may contain zero bytes and are not for display.
// They compare meaningfully only among values of one type, since an integer and a double can share
// the same bytes.
std::string key_of(std::int64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
std::string key_of(double v)
{
    // Negative zero equals zero but differs in its sign bit. Assigning plain zero gives both the
    // same key, hence one pivot value instead of two.
    if (v == 0) v = 0;
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string key_of(const zdr::timespec& t) { return std::string(reinterpret_cast<const char*>(&t), sizeof t); }
// The key is the content and not the handle, so two buffers with equal bytes fall into one group.
// The handle must not be null.
std::string key_of(const buffer_handle& b) { return std::string(reinterpret_cast<const char*>(b->data()), b->size()); }

std::string text_of(std::int64_t v) { return fmt::format("{}", v); }
// Matches key_of, which merges the two zeros: the text never shows a minus sign for zero.
std::string text_of(double v) { return fmt::format("{}", v == 0 ? 0.0 : v); }
std::string text_of(const zdr::timespec& t) { return fmt::format("{}.{}", t.tv_sec, t.tv_nsec); }
std::string text_of(const buffer_handle& b)
{
    std::string out;
    out.reserve(b->size());
    for (std::size_t i = 0; i < b->size(); ++i) {
        const char c = static_cast<char>(b->data()[i]);
        // Escaping the backslash as well keeps different buffers apart: a zero byte prints as
        // \x00, while the four literal characters \x00 print as \\x00.
        if (c == '\0')
            out += "\\x00";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool value_less(std::int64_t a, std::int64_t b) { return a < b; }
bool value_less(double a, double b) { return a < b; }
bool value_less(const zdr::timespec& a, const zdr::timespec& b) { return a < b; }
bool value_less(const buffer_handle& a, const buffer_handle& b)
{
    const std::size_t n = std::min(a->size(), b->size());
    // Bytes compare as unsigned, so 0x80 sorts after 0x7f. An empty buffer skips memcmp, whose
    // pointers must be valid even for length zero. On a tie the shorter one is less: "ab" comes
    // before "abc".
    const int c = n == 0 ? 0 : std::memcmp(a->data(), b->data(), n);
    return c != 0 ? c < 0 : a->size() < b->size();
}

void collect_value_names(const expression& value, const std::string& table, std::vector<std::string>& out)
{
    for_each_column_reference(value, [&](const identifier& column) {
        if (column.column_name.empty() || column.column_name.front() == '$' || !column.path.empty()) return;
        // A column written without a table counts for whichever table is asked about. For table
        // t1, price + t2.size yields price only. Names add up in out across calls, each once, in
        // the order first met.
        if (!column.table_name.empty() && column.table_name != table) return;
        if (std::find(out.begin(), out.end(), column.column_name) == out.end()) out.push_back(column.column_name);
    });
}

zdr_error_t refuse(select_run& run, zdr_error_t code, std::string text)
{
    // Records the message and hands the code back, so a caller can report and leave in one return
    // statement.
    run.message_sink().push_back(std::move(text));
    return code;
}

zdr_error_t refuse_too_many_values(select_run& run, const std::string& name)
{
    return refuse(run, zdr_e_invalid_argument,
                  fmt::format("PIVOT ON {} makes more than {} columns: its column has too many distinct values.", name,
                              max_pivot_columns));
}

zdr_error_t refuse_too_many_cells(select_run& run, const std::string& name, std::size_t columns, std::size_t rows)
{
    return refuse(run, zdr_e_invalid_argument,
                  fmt::format("PIVOT ON {} makes {} columns of {} rows: more than {} values. Narrow the range or "
                              "the values.",
                              name, columns, rows, max_pivot_cells));
}

std::shared_ptr<timestamped_column> spread_column(const timestamped_column& source,
                                                  const std::vector<std::pair<std::size_t, std::uint32_t>>& placed,
                                                  const row_times& axis, std::size_t axis_rows)
{
    // The result has the source's type, which is what lets the std::get below pick the same
    // alternative from both; a mismatch would throw.
    auto out = std::make_shared<timestamped_column>(source.type);
    std::visit(
        [&](auto& target) {
            using values_type = std::decay_t<decltype(target)>;
            using value_type = typename values_type::value_type;
            const auto& from = std::get<values_type>(source.values);
            target.timestamps = axis;
            // Every slot starts as null, then the placed rows overwrite theirs. With axis_rows 4
            // and the single pair {1, 7}, the result is null, source row 7, null, null. Positions
            // must be below axis_rows and rows within the source, as neither is checked.
            target.values.assign(axis_rows, null_storage_value<value_type>());
            for (const auto& [position, row] : placed) target.values[position] = from.values[row];
        },
        out->values);
    return out;
}

void add_axis_column(const row_times& axis_times, const std::vector<zdr::timespec>& axis,
                     aggregated_column_map& columns)
{
    auto times = std::make_shared<timestamped_column>(result_type::timestamp);
    std::visit(
        [&](auto& s) {
            using values_type = std::decay_t<decltype(s)>;
            // The visitor is instantiated for every alternative of the variant, but only the
            // timestamp one can take these values; the test keeps the others from having to
            // compile the assignment.
            if constexpr (std::is_same_v<values_type, timestamp_values>) {
                s.timestamps = axis_times;
                s.values.assign(axis.begin(), axis.end());
            }
        },
        times->values);
    // Replaces any "$timestamp" column already stored for the pivot table.
    columns.insert_or_assign(bare_column_key(pivot_table, "$timestamp"), std::move(times));
}

placed_rows rows_of(const std::vector<table_part>& parts, const pivot_group& group, const std::string& name)
{
    placed_rows out;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // A part without a column of this name contributes no rows, even if the group has rows in
        // it.
        const bool has = std::any_of(parts[p].values.begin(), parts[p].values.end(),
                                     [&](const value_source& v) { return v.name == name; });
        if (!has) continue;
        const row_times& times =
            std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, parts[p].pivot->values);
        // group.rows runs parallel to parts: entry p lists this group's row numbers in part p.
        const std::vector<std::uint32_t>& of = group.rows[p];
        network::in_checked_blocks(of.size(), network::deadline_check::default_stride,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t i = first; i < last; ++i)
                                           out.push_back({times[of[i]], {p, of[i]}});
                                   });
    }
    network::deadline_check deadline;
    // Only times are compared, so stability matters: rows of equal time stay in part order, and
    // within a part in the group's own row order.
    std::stable_sort(out.begin(), out.end(), [&deadline](const auto& a, const auto& b) {
        deadline.step();
        return a.first < b.first;
    });
    return out;
}

std::vector<zdr::timespec> time_axis(const std::vector<const placed_rows*>& columns)
{
    std::vector<std::pair<zdr::timespec, std::uint32_t>> all;
    std::size_t total = 0;
    for (const placed_rows* c : columns) total += c->size();
    all.reserve(total);
    network::deadline_check deadline;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // The extra one makes an empty column count as a step too.
        deadline.step(columns[c]->size() + 1);
        for (const auto& row : *columns[c]) all.emplace_back(row.first, static_cast<std::uint32_t>(c));
    }
    // The column index breaks ties so that equal times from one column end up adjacent, which the
    // run counting below depends on.
    std::sort(all.begin(), all.end(), [&deadline](const auto& a, const auto& b) {
        deadline.step();
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    std::vector<zdr::timespec> axis;
    axis.reserve(all.size());
    for (std::size_t i = 0; i < all.size();) {
        deadline.step();
        // Pairs of one time are sorted by column: the longest run of one
        // column is how often the time is on the axis.
        std::size_t most = 0;
        std::size_t j = i;
        while (j < all.size() && all[j].first == all[i].first) {
            // If column 0 holds time 5 twice and column 1 once, the runs are 2 and 1, and 5 goes
            // on the axis twice. Adding the runs up would give three slots, one more than any
            // column can fill.
            std::size_t k = j;
            while (k < all.size() && all[k].first == all[i].first && all[k].second == all[j].second) ++k;
            most = std::max(most, k - j);
            j = k;
        }
        axis.insert(axis.end(), most, all[i].first);
        i = j;
    }
    return axis;
}

std::optional<std::vector<zdr::timespec>> one_table_axis(const table_part& part, const std::vector<pivot_group>& groups,
                                                         const std::vector<std::size_t>& order)
{
    const row_times& times =
        std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, part.pivot->values);
    const std::size_t n = times.size();
    bool sorted = true;
    network::in_checked_blocks(n, network::deadline_check::default_stride, [&](std::size_t first, std::size_t last) {
        // Starts at row 1 because each row is compared with the one before it. Equal neighbours
        // pass; only a step back in time makes the column unsorted.
        for (std::size_t i = std::max<std::size_t>(first, 1); sorted && i < last; ++i)
            sorted = !(times[i] < times[i - 1]);
    });
    // The single pass below finds equal times only when they are adjacent, so an unsorted column
    // gets no axis here and the caller has to build it another way.
    if (!sorted) return std::nullopt;
    constexpr std::uint32_t none = ~std::uint32_t{0};
    // Inverts the groups' row lists into a group per row. Rows of groups not named in order keep
    // none and add nothing to the axis.
    std::vector<std::uint32_t> group_of(n, none);
    for (std::size_t g : order) {
        // Only the first part's rows are read, so the groups must have been built with this table
        // as their first part.
        const std::vector<std::uint32_t>& of = groups[g].rows.front();
        network::in_checked_blocks(of.size(), network::deadline_check::default_stride,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t r = first; r < last; ++r)
                                           group_of[of[r]] = static_cast<std::uint32_t>(g);
                                   });
    }
    std::vector<std::uint32_t> count(groups.size(), 0);
    std::vector<std::uint32_t> touched;
    std::vector<zdr::timespec> axis;
    network::deadline_check deadline;
    for (std::size_t i = 0; i < n;) {
        deadline.step();
        std::size_t j = i;
        std::uint32_t most = 0;
        for (; j < n && times[j] == times[i]; ++j) {
            const std::uint32_t g = group_of[j];
            if (g == none) continue;
            // The first hit on a group at this time records it in touched, so that the reset below
            // clears just those counters and not one per group for every distinct time.
            if (count[g]++ == 0) touched.push_back(g);
            // For one time on rows of groups 0, 1, 0 the counts reach 2 and 1, so the time is
            // added twice.
            most = std::max(most, count[g]);
        }
        for (std::uint32_t g : touched) count[g] = 0;
        touched.clear();
        // When all rows at this time belong to no chosen group, most is still 0 and the time is
        // left off the axis.
        axis.insert(axis.end(), most, times[i]);
        i = j;
    }
    return axis;
}

} // namespace zdr::query::pivot_stage_detail
