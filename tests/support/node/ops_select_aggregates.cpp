// Aggregates the node double computes over the rows it holds of one table:
// the aggregated table read (request 152, format 3; LOOKBACK and the table
// range estimate send it) and the column aggregate batch (113, 114, 121, 123,
// format 0). Every node of the ring gets the same request, routed by the
// node's own id.
//
// 152 body: the fields of the table read (ops_select.cpp) up to the row
// limit, then three conditions (first, filter, pushed; a row counts when the
// first two are true, a group is answered when the pushed one is true over
// it: group_conditions.hpp), then:
//   u8          restriction code: 21 (none), else RESTRICT TO (restrict_rows)
//   column      u8 type (255 or 0 to 5), varint column index, flag + byte run
//   pairs       varint count, per pair a column index and its name: the
//               restricted columns
//   outputs     varint count, per output: u8 aggregation code, column
//               reference (conditions.hpp), varint parameter count and the
//               parameters (u8 kind, then 0 a varint, 1 five varints, 2 a
//               byte run; any parameter is kernel error 4), varint index,
//               varint parameter, u8 type, varint value, flag + byte run name
//   symbol map  0x80 absent; 0x04 and the map
//   interval    five varints (years, months, days, seconds, nanoseconds):
//               the bucket length (bucket_of); all zero: no time buckets;
//               calendar and exact parts together, or a negative part:
//               kernel error 6
//   pairs       GROUP BY columns: per column its index and its name
//   time point  flag + varint: the grid's origin, at or before (flag true)
//               2008-01-01 by the varint's nanoseconds, or after it
// Reply content: varint point count (the rows that satisfied the first two
// conditions, counted before RESTRICT TO and the pushed condition leave
// some out), then varint column count and per output,
// in request order: its aggregation code, the column reference as the
// request gave it (qualifier, name), varint 0 parameters, the group-map kind
// (0 without GROUP BY columns; one column: 1 string and blob, 2 double, 3
// int64 and symbol codes, 4 timestamp; several: 5, group_value), a varint
// group count and per group (one whose rows hold no value of the column
// too, with the empty state) its key (the bucket start as two varints, or
// without time buckets the begin of the first time range; then the GROUP BY
// value), then the partial result.
// A node that holds nothing of the table answers kernel error 1 (the entry
// was not found), as a node of a real cluster does.
//
// Column aggregate batch body: table name (counting its zero byte), varint
// shard size, varint column index, varint item count, per item four varints
// (begin s, begin ns, end s, end ns) and u8 aggregation code. The request
// code gives the column's kind: 114 double, 113 blob or string, 121 int64 or
// symbol, 123 timestamp. Reply content: varint count, then one partial
// result per item, in item order.
//
// Partial results (one index byte, then the body; TF is a time as two 8-byte
// words, F one 8-byte word):
//   first (0), last (1), min (2), max (3) of the non-null values, with the
//   time of the row that holds it: 4 double (TF, F, F bits), 5 int64 and
//   symbol codes, 6 timestamps (TF, F, TF), 3 blobs and 7 strings (TF, F,
//   0x80 + byte run); min and max of texts: kernel error 4. The F after the
//   time is the point's row count, which merging reads as "present" when it
//   is not 0: 1 for first and last, the number of non-null values behind
//   the point for min and max
//   count (8): 1 and a varint, the non-null values
//   sum (9): over doubles 10, varint count and F the sum's bits; over int64
//   values 11, varint count, F the double sum's bits and F the int64 sum
//   wrapping; of texts or times: kernel error 4
//   no value (no row, or only nulls): 0
// `$timestamp` is a timestamp column whose values are the rows' times. Any
// other aggregation code: kernel error 4.
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "tests/support/node/ops_select_aggregates.hpp"

#include "tests/support/node/folded_groups.hpp"
#include "tests/support/node/group_conditions.hpp"

#include "tests/support/node/conditions.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/reply_room.hpp"
#include "tests/support/node/table_rows.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

// A failure to answer with: the kernel error.
struct refusal {
    kerr code;
};

namespace agg {
inline constexpr std::uint8_t first = 0, last = 1, min = 2, max = 3, count = 8, sum = 9;
}

// One value of a row for an aggregation: the row's time and the cell.
struct point {
    time_value at;
    table_cell value;
};

inline bool null_cell(const table_cell& c)
{
    if (const auto* d = std::get_if<double>(&c)) return std::isnan(*d);
    if (const auto* i = std::get_if<std::int64_t>(&c)) return *i == std::numeric_limits<std::int64_t>::min();
    if (std::holds_alternative<std::monostate>(c)) return true;
    if (const auto* t = std::get_if<time_value>(&c))
        return t->first == std::numeric_limits<std::int64_t>::min() &&
               t->second == std::numeric_limits<std::int64_t>::min();
    return std::get<std::string>(c).empty();
}

void write_point(body_writer& w, std::uint8_t type, const point& p, std::uint64_t rows)
{
    const auto time_fixed = [&](const time_value& t) { w.value(t.first).value(t.second); };
    switch (type) {
    case column_type::double_value:
        w.u8(4);
        time_fixed(p.at);
        w.u64(rows).u64(std::bit_cast<std::uint64_t>(std::get<double>(p.value)));
        return;
    case column_type::int64:
    case column_type::symbol:
        w.u8(5);
        time_fixed(p.at);
        w.u64(rows).value(std::get<std::int64_t>(p.value));
        return;
    case column_type::timestamp:
        w.u8(6);
        time_fixed(p.at);
        w.u64(rows);
        time_fixed(std::get<time_value>(p.value));
        return;
    default:
        w.u8(type == column_type::blob ? 3 : 7);
        time_fixed(p.at);
        w.u64(rows).u8(0x80).byte_run(std::string_view{std::get<std::string>(p.value)});
    }
}

// Rows in time order: a list of rows, or runs of consecutive rows of the
// shards (a read of every row, which then lists no row one by one).
class row_sequence {
public:
    row_sequence(std::span<const row_view> rows) : listed_{rows}, is_listed_{true} {}
    row_sequence(const std::vector<row_view>& rows) : listed_{rows}, is_listed_{true} {}
    explicit row_sequence(std::vector<shard_run> runs) : runs_{std::move(runs)}
    {
        std::size_t end = 0;
        for (const shard_run& run : runs_) ends_.push_back(end += run.last - run.first);
    }
    [[nodiscard]] std::size_t size() const noexcept
    {
        return is_listed_ ? listed_.size() : ends_.empty() ? 0 : ends_.back();
    }
    [[nodiscard]] row_view operator[](std::size_t i) const
    {
        if (is_listed_) return listed_[i];
        const auto run = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
        return {*runs_[run].shard, runs_[run].first + i - (run == 0 ? 0 : ends_[run - 1])};
    }

private:
    std::span<const row_view> listed_;
    bool is_listed_ = false;
    std::vector<shard_run> runs_;
    std::vector<std::size_t> ends_; // each run's end among the rows
};

// The points of a column over rows in time order, nulls included, made one
// at a time as a partial result needs them (a range estimate reads a
// million rows for two points): the rows' times for `$timestamp`.
struct column_points {
    const row_sequence& rows;
    std::optional<std::size_t> position;

    [[nodiscard]] table_cell value(std::size_t i) const
    {
        const row_view row = rows[i];
        if (position) return row.cell(*position);
        return row.time();
    }
    [[nodiscard]] bool null_at(std::size_t i) const
    {
        if (position) {
            const row_view row = rows[i];
            // Laid-out rows are read in their column, no cell made.
            if (const shard_columns* shard = row.shard()) return shard->columns[*position].null_at(row.index());
            return null_cell(row.cell(*position));
        }
        return null_cell(value(i));
    }
    [[nodiscard]] point at(std::size_t i) const { return {rows[i].time(), value(i)}; }
};

// The magnitude of an int64 value, exact for every value.
std::uint64_t unsigned_magnitude(std::int64_t v)
{
    const auto u = static_cast<std::uint64_t>(v);
    return v < 0 ? 0 - u : u;
}

// The numbers of a numeric column's non-null values, in time order.
std::vector<double> numbers_of(std::uint8_t type, const column_points& points)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < points.rows.size(); ++i) {
        if (points.null_at(i)) continue;
        const table_cell v = points.value(i);
        out.push_back(type == column_type::double_value ? std::get<double>(v)
                                                        : static_cast<double>(std::get<std::int64_t>(v)));
    }
    return out;
}

// The kinds beyond the chosen rows, counts and sums, by their state layouts:
//   arithmetic_mean (4), sum_of_squares (10), quadratic_mean (7), product
//   (18), harmonic_mean (5): 10 (varint count, F double) over double
//   columns; arithmetic_mean, sum_of_squares and product over int64 columns
//   11 (varint count, F double, F int64 wrapping); harmonic_mean 10 always
//   sample/population variance and deviation (12 to 15): 24, varint count,
//   F sum, F sum of squares; skewness (19): 25 with the cubes after them;
//   kurtosis (20): 26 with the fourth powers after them
//   spread (11): 22 (double) or 23 (int64): varint count, then the lowest
//   and the highest point (TF, F count, F value)
//   abs_min (16), abs_max (17): the point of the value farthest from or
//   nearest to zero, as min and max
//   distinct_count (22), median (41): 28 (double keys) or 29 (int64 keys):
//   varint entry count, per value F key and varint count, values ascending
//   geometric_mean (6): 21, varint count, F mantissa of the product in
//   [0.5, 1), F its power of two
//   adjacent_count (29): 16 (double) or 17 (int64), sum_of_abs_changes (33):
//   19 or 20: varint count, F first and F last value in time order, the
//   first row's time (two varints), then the changes between neighbours:
//   their count (varint) or the sum of their sizes (F: for int64 values
//   each the larger value minus the smaller, the sum wrapping); without
//   time buckets and GROUP BY columns one group per shard, keyed by the
//   time of its first row (a node's shards are not next to each other in
//   time, so the client joins the spans in time order)
//   approximate_median (42), qdigest (44): 37 (int64) or 38 (double), F
//   fraction 0.01, F lowest and F highest value, varint value count, varint
//   leaf count, per leaf its node id as two varints (low and high 64 bits)
//   and a varint count
//   tdigest (45): 39, varint compression (100), varint centroid count, per
//   centroid F mean and varint weight, means ascending
// Only numbers (and int64 symbol codes for distinct_count and
// adjacent_count): texts and times are kernel error 4. Values are compared
// in their own type (int64 values exactly, never as doubles). No value (no
// row, or only nulls): 0.
// The centroids of a t-digest of compression `delta` over the counted
// values: clusters of neighbouring values, each closed where the running
// weight passes the next limit of the k2 scale, k(q) = (delta / Z) ln(q / (1
// - q)) with Z = 4 ln(N / delta) + 24, one step of k apart.
std::pair<std::vector<double>, std::vector<std::uint64_t>>
tdigest_centroids(const std::map<double, std::uint64_t>& counts, std::uint32_t delta)
{
    std::uint64_t n = 0;
    for (const auto& [v, c] : counts) n += c;
    const double d = delta;
    const double z = 4 * std::log(static_cast<double>(n / delta)) + 24;
    const double total = static_cast<double>(n);
    const auto limit_after = [&](double q) {
        const double x = (std::log(q / (1 - q)) * d / z + 1) * z / d;
        return total * std::exp(x) / (std::exp(x) + 1);
    };
    std::vector<double> means;
    std::vector<std::uint64_t> weights;
    double limit = limit_after(1e-15);
    std::uint64_t weight = 0, before = 0;
    double sum = 0;
    for (const auto& [v, c] : counts) {
        weight += c;
        sum += static_cast<double>(c) * v;
        const std::uint64_t reached = before + weight;
        if (static_cast<double>(reached) > limit) {
            const double q = std::clamp(static_cast<double>(reached) / total, 1e-15, 0.999999999999999);
            limit = limit_after(q);
            means.push_back(sum / static_cast<double>(weight));
            weights.push_back(weight);
            weight = 0;
            sum = 0;
            before = reached;
        }
    }
    if (weight != 0) {
        means.push_back(sum / static_cast<double>(weight));
        weights.push_back(weight);
    }
    return {std::move(means), std::move(weights)};
}

void write_statistic(body_writer& w, std::uint8_t code, std::uint8_t type, const column_points& points)
{
    const bool integer = type == column_type::int64 || type == column_type::symbol;
    if (!integer && type != column_type::double_value) throw refusal{kerr::not_implemented};
    // Of symbol codes only what equal codes decide: distinct and
    // neighbouring values.
    if (type == column_type::symbol && code != 22 && code != 29) throw refusal{kerr::not_implemented};
    const std::vector<double> x = numbers_of(type, points);
    if (x.empty()) {
        w.u8(0);
        return;
    }
    const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    std::vector<std::int64_t> ints;
    if (integer)
        for (std::size_t i = 0; i < points.rows.size(); ++i)
            if (!points.null_at(i)) ints.push_back(std::get<std::int64_t>(points.value(i)));
    switch (code) {
    case 4:
    case 10:
    case 7:
    case 18:
    case 32:
    case 5: {
        const bool squares = code == 10 || code == 7;
        double d = code == 18 ? 1.0 : 0.0;
        std::uint64_t n = code == 18 ? 1 : 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (code == 18)
                d *= x[i];
            else if (code == 5)
                d += 1.0 / x[i];
            else if (code == 32)
                d += std::fabs(x[i]);
            else
                d += squares ? x[i] * x[i] : x[i];
            if (integer) {
                auto v = static_cast<std::uint64_t>(ints[i]);
                // The magnitude in two's complement: that of the smallest
                // value wraps to itself.
                if (code == 32 && ints[i] < 0) v = 0 - v;
                n = code == 18 ? n * v : n + (squares ? v * v : v);
            }
        }
        if (integer && code != 5)
            w.u8(11).varint(x.size()).u64(bits(d)).u64(n);
        else
            w.u8(10).varint(x.size()).u64(bits(d));
        return;
    }
    case 12:
    case 13:
    case 14:
    case 15:
    case 19:
    case 20: {
        const int powers = code == 19 ? 3 : code == 20 ? 4 : 2;
        double sums[4] = {0, 0, 0, 0};
        for (double v : x) {
            double p = 1;
            for (int k = 0; k < powers; ++k) {
                p *= v;
                sums[k] += p;
            }
        }
        w.u8(static_cast<std::uint8_t>(24 + powers - 2)).varint(x.size());
        for (int k = 0; k < powers; ++k) w.u64(bits(sums[k]));
        return;
    }
    case 11: {
        // The lowest and the highest value, compared in the column's own
        // type: int64 values near the ends of the range are apart though
        // their doubles are one.
        std::optional<std::size_t> low, high;
        const auto less = [&](std::size_t i, std::size_t j) {
            const table_cell a = points.value(i), b = points.value(j);
            return integer ? std::get<std::int64_t>(a) < std::get<std::int64_t>(b)
                           : std::get<double>(a) < std::get<double>(b);
        };
        for (std::size_t i = 0; i < points.rows.size(); ++i) {
            if (points.null_at(i)) continue;
            if (!low || less(i, *low)) low = i;
            if (!high || less(*high, i)) high = i;
        }
        w.u8(integer ? 23 : 22).varint(x.size());
        for (const std::size_t i : {*low, *high}) {
            const point p = points.at(i);
            w.value(p.at.first).value(p.at.second).u64(x.size());
            if (integer)
                w.value(std::get<std::int64_t>(p.value));
            else
                w.u64(bits(std::get<double>(p.value)));
        }
        return;
    }
    case 16:
    case 17: {
        // The magnitude of an int64 value as an unsigned one: exact over
        // the whole range (the smallest int64 is null and never here).
        std::optional<std::size_t> chosen;
        const auto nearer = [&](std::size_t i, std::size_t j) {
            const table_cell a = points.value(i), b = points.value(j);
            if (integer)
                return unsigned_magnitude(std::get<std::int64_t>(a)) < unsigned_magnitude(std::get<std::int64_t>(b));
            return std::fabs(std::get<double>(a)) < std::fabs(std::get<double>(b));
        };
        for (std::size_t i = 0; i < points.rows.size(); ++i) {
            if (points.null_at(i)) continue;
            if (!chosen || (code == 16 ? nearer(i, *chosen) : nearer(*chosen, i))) chosen = i;
        }
        write_point(w, type, points.at(*chosen), x.size());
        return;
    }
    case 22:
    case 41:
    case 43: {
        if (integer) {
            std::map<std::int64_t, std::uint64_t> counts;
            for (std::int64_t v : ints) ++counts[v];
            w.u8(29).varint(counts.size());
            for (const auto& [v, n] : counts) w.value(v).varint(n);
        } else {
            std::map<double, std::uint64_t> counts;
            for (double v : x) ++counts[v == 0.0 ? 0.0 : v];
            w.u8(28).varint(counts.size());
            for (const auto& [v, n] : counts) w.u64(bits(v)).varint(n);
        }
        return;
    }
    case 42:
    case 44: {
        // A q-digest of fraction 0.01 over [min, max] of this node's values,
        // every value counted at its leaf and nothing compressed (the client
        // compresses what it merges): int64 values at leaf base + (v - min),
        // doubles at leaf base + trunc((x - min) / 0.01); the leaf base is
        // the smallest power of two not below the number of leaf codes.
        using int128 = __int128;
        std::map<int128, std::uint64_t> leaves;
        int128 range = 0;
        if (integer) {
            const auto [low, high] = std::minmax_element(ints.begin(), ints.end());
            range = static_cast<int128>(*high) - *low + 1;
            int128 base = 1;
            while (base < range) base <<= 1;
            for (const std::int64_t v : ints) ++leaves[base + (static_cast<int128>(v) - *low)];
            w.u8(37).u64(bits(0.01)).value(*low).value(*high);
        } else {
            const auto [low, high] = std::minmax_element(x.begin(), x.end());
            const auto code = [&](double v) { return static_cast<int128>((v - *low) / 0.01); };
            range = code(*high) + 1;
            int128 base = 1;
            while (base < range) base <<= 1;
            for (const double v : x) ++leaves[base + code(v)];
            w.u8(38).u64(bits(0.01)).u64(bits(*low)).u64(bits(*high));
        }
        w.varint(x.size()).varint(leaves.size());
        for (const auto& [id, count] : leaves)
            w.varint(static_cast<std::uint64_t>(id)).varint(static_cast<std::uint64_t>(id >> 64)).varint(count);
        return;
    }
    case 45: {
        // A t-digest of compression 100: one centroid per distinct value,
        // then the one compressing pass of the k2 scale over them in mean
        // order.
        std::map<double, std::uint64_t> counts;
        for (const double v : x) ++counts[v == 0.0 ? 0.0 : v];
        const auto [means, weights] = tdigest_centroids(counts, 100);
        w.u8(39).varint(100).varint(means.size());
        for (std::size_t i = 0; i < means.size(); ++i) w.u64(bits(means[i])).varint(weights[i]);
        return;
    }
    case 6: {
        // The product as a mantissa in [0.5, 1) and a power of two, brought
        // back after every value so that no run of values leaves the range
        // of a double.
        double mantissa = 1.0;
        std::int64_t exponent = 0;
        for (const double v : x) {
            int shift = 0;
            mantissa = std::frexp(mantissa * v, &shift);
            exponent += shift;
        }
        w.u8(21).varint(x.size()).u64(bits(mantissa)).value(exponent);
        return;
    }
    case 29:
    case 33: {
        // In time order: the first and last value, the earliest row's time,
        // and the changes between neighbours (their count, or the sum of
        // their sizes).
        std::optional<std::size_t> first, last;
        std::uint64_t changes = 0;
        double change_sum = 0;
        std::uint64_t int_change_sum = 0;
        for (std::size_t i = 0; i < points.rows.size(); ++i) {
            if (points.null_at(i)) continue;
            if (last) {
                const table_cell a = points.value(*last), b = points.value(i);
                if (integer) {
                    // A change is a value unlike the one before; its size is
                    // the larger value minus the smaller in two's complement
                    // (the sum wraps).
                    const std::int64_t u = std::get<std::int64_t>(a), v = std::get<std::int64_t>(b);
                    changes += u != v ? 1 : 0;
                    int_change_sum +=
                        static_cast<std::uint64_t>(std::max(u, v)) - static_cast<std::uint64_t>(std::min(u, v));
                } else {
                    const double u = std::get<double>(a), v = std::get<double>(b);
                    changes += u != v ? 1 : 0;
                    change_sum += v > u ? v - u : u - v;
                }
            }
            if (!first) first = i;
            last = i;
        }
        const point head = points.at(*first), tail = points.at(*last);
        w.u8(code == 29 ? (integer ? 17 : 16) : (integer ? 20 : 19)).varint(x.size());
        if (integer)
            w.value(std::get<std::int64_t>(head.value)).value(std::get<std::int64_t>(tail.value));
        else
            w.u64(bits(std::get<double>(head.value))).u64(bits(std::get<double>(tail.value)));
        w.time(head.at.first, head.at.second);
        if (code == 29)
            w.varint(changes);
        else if (integer)
            w.u64(int_change_sum);
        else
            w.u64(bits(change_sum));
        return;
    }
    default: throw refusal{kerr::not_implemented};
    }
}

// The positions of the rows that hold a value, in order.
std::vector<std::size_t> present_rows(const column_points& points)
{
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < points.rows.size(); ++i)
        if (!points.null_at(i)) present.push_back(i);
    return present;
}

// distinct_count and histogram of texts (27: varint count, per distinct
// text, ascending, a nullable byte vector (0x04, then a byte run) and its
// varint count) and adjacent_count of texts (15: varint value count, the
// first and the last text as nullable byte vectors, the earliest row's time
// as two varints, varint changes between neighbours in time order). No
// value (no row, or only nulls): 0.
void write_text_statistic(body_writer& w, std::uint8_t code, const column_points& points)
{
    const std::vector<std::size_t> present = present_rows(points);
    if (present.empty()) {
        w.u8(0);
        return;
    }
    const auto text_at = [&points](std::size_t i) { return std::get<std::string>(points.value(i)); };
    if (code == 29) {
        std::uint64_t changes = 0;
        for (std::size_t k = 1; k < present.size(); ++k)
            changes += text_at(present[k]) != text_at(present[k - 1]) ? 1 : 0;
        const point head = points.at(present.front());
        w.u8(15).varint(present.size());
        w.u8(0x04).byte_run(std::string_view{text_at(present.front())});
        w.u8(0x04).byte_run(std::string_view{text_at(present.back())});
        w.time(head.at.first, head.at.second).varint(changes);
        return;
    }
    std::map<std::string, std::uint64_t> counts;
    for (const std::size_t i : present) ++counts[text_at(i)];
    w.u8(27).varint(counts.size());
    for (const auto& [text, n] : counts) w.u8(0x04).byte_run(std::string_view{text}).varint(n);
}

// abs_min (16) and abs_max (17) of times: the point (6) of the time whose
// seconds and nanoseconds, each without its sign, make the smallest or the
// largest pair (ties keep the earliest row), behind it the number of times;
// distinct_count and histogram (30: varint entry count, per time, ascending,
// two varints and a varint count); adjacent_count (18: varint value count,
// the first and the last time and the earliest row's time, each as two
// varints, varint changes between neighbours in time order). No value (no
// row, or only nulls): 0.
void write_time_statistic(body_writer& w, std::uint8_t code, const column_points& points)
{
    const std::vector<std::size_t> present = present_rows(points);
    if (present.empty()) {
        w.u8(0);
        return;
    }
    const auto time_at = [&points](std::size_t i) { return std::get<time_value>(points.value(i)); };
    if (code == 16 || code == 17) {
        const auto unsigned_part = [](std::int64_t v) {
            const auto u = static_cast<std::uint64_t>(v);
            return v < 0 ? 0 - u : u;
        };
        const auto magnitude = [&](const time_value& t) {
            return std::pair{unsigned_part(t.first), unsigned_part(t.second)};
        };
        std::size_t chosen = present.front();
        for (const std::size_t i : present)
            if (code == 16 ? magnitude(time_at(i)) < magnitude(time_at(chosen))
                           : magnitude(time_at(chosen)) < magnitude(time_at(i)))
                chosen = i;
        write_point(w, column_type::timestamp, points.at(chosen), present.size());
        return;
    }
    if (code == 29) {
        std::uint64_t changes = 0;
        for (std::size_t k = 1; k < present.size(); ++k)
            changes += time_at(present[k]) != time_at(present[k - 1]) ? 1 : 0;
        const time_value first = time_at(present.front()), last = time_at(present.back());
        const point head = points.at(present.front());
        w.u8(18).varint(present.size()).time(first.first, first.second).time(last.first, last.second);
        w.time(head.at.first, head.at.second).varint(changes);
        return;
    }
    std::map<time_value, std::uint64_t> counts;
    for (const std::size_t i : present) ++counts[time_at(i)];
    w.u8(30).varint(counts.size());
    for (const auto& [t, n] : counts) w.time(t.first, t.second).varint(n);
}

// The partial result of `code` over the points of a column of `type`.
// Throws refusal.
void write_partial(body_writer& w, std::uint8_t code, std::uint8_t type, const column_points& points)
{
    const bool text = type == column_type::blob || type == column_type::string;
    const std::size_t n = points.rows.size();
    // The .$timestamp forms of first, last, min, max, abs_min and abs_max
    // share their kind's state: the chosen point, whose time the client
    // takes.
    if (code >= 46 && code <= 51) {
        constexpr std::uint8_t chosen_kind[] = {0, 1, 2, 3, 16, 17};
        code = chosen_kind[code - 46];
    }
    switch (code) {
    case agg::count: {
        std::size_t values = 0;
        for (std::size_t i = 0; i < n; ++i) values += points.null_at(i) ? 0 : 1;
        w.u8(1).varint(values);
        return;
    }
    case agg::first:
    case agg::last:
    case agg::min:
    case agg::max: {
        const bool ordered = code == agg::min || code == agg::max;
        if (ordered && text) throw refusal{kerr::not_implemented};
        if (!ordered) {
            // The first non-null point from the front (first) or the back
            // (last): a range estimate over a million rows reads two.
            std::optional<std::size_t> chosen;
            if (code == agg::first) {
                for (std::size_t i = 0; i < n && !chosen; ++i)
                    if (!points.null_at(i)) chosen = i;
            } else {
                for (std::size_t i = n; i-- > 0 && !chosen;)
                    if (!points.null_at(i)) chosen = i;
            }
            if (!chosen) {
                w.u8(0);
                return;
            }
            write_point(w, type, points.at(*chosen), 1);
            return;
        }
        // The first non-null value, replaced by each strictly smaller (min)
        // or larger (max) one.
        std::optional<std::size_t> chosen;
        table_cell best;
        std::size_t values = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (points.null_at(i)) continue;
            ++values;
            table_cell candidate = points.value(i);
            if (!chosen) {
                chosen = i;
                best = std::move(candidate);
                continue;
            }
            const bool before = std::visit(
                [&](const auto& a) -> bool {
                    using T = std::decay_t<decltype(a)>;
                    if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::string>) {
                        return false;
                    } else {
                        const T& b = std::get<T>(best);
                        return code == agg::min ? a < b : b < a;
                    }
                },
                candidate);
            if (before) {
                chosen = i;
                best = std::move(candidate);
            }
        }
        if (!chosen) {
            w.u8(0);
            return;
        }
        write_point(w, type, points.at(*chosen), values);
        return;
    }
    case agg::sum: {
        if (text || type == column_type::timestamp) throw refusal{kerr::not_implemented};
        std::size_t values = 0;
        double double_sum = 0;
        std::uint64_t int_sum = 0; // wraps, as int64 sums do
        for (std::size_t i = 0; i < n; ++i) {
            if (points.null_at(i)) continue;
            ++values;
            const table_cell v = points.value(i);
            if (type == column_type::double_value) {
                double_sum += std::get<double>(v);
            } else {
                const std::int64_t x = std::get<std::int64_t>(v);
                double_sum += static_cast<double>(x);
                int_sum += static_cast<std::uint64_t>(x);
            }
        }
        if (values == 0) {
            w.u8(0);
            return;
        }
        // Over doubles the double sum (10); over int64 values the int64 sum
        // (11): the double sum beside the wrapping integer one. The integer
        // bits never travel as a double: a negative sum's bits read as a
        // NaN, which the client's merge takes for "no value yet".
        if (type == column_type::double_value) {
            w.u8(10).varint(values).u64(std::bit_cast<std::uint64_t>(double_sum));
            return;
        }
        w.u8(11).varint(values).u64(std::bit_cast<std::uint64_t>(double_sum)).u64(int_sum);
        return;
    }
    default:
        if (text && (code == 22 || code == 29 || code == 43)) {
            write_text_statistic(w, code, points);
            return;
        }
        if (type == column_type::timestamp && (code == 16 || code == 17 || code == 22 || code == 29 || code == 43)) {
            write_time_statistic(w, code, points);
            return;
        }
        write_statistic(w, code, type, points);
        return;
    }
}

// RESTRICT TO: of the rows that share their time and the values of the
// restricted columns (given by column index), the one row whose restriction
// column is the first or last non-null one (0, 1), the smallest or largest
// (2, 3) or the nearest to or farthest from zero (16, 17); ties keep the
// earliest row (the latest for last). Rows whose restriction value is null
// are never kept. Any other code, or a column the table lacks: kernel
// error 4.
std::vector<row_view> restrict_rows(const table& layout, const std::vector<row_view>& rows, std::uint8_t code,
                                    std::uint64_t column_index, const std::vector<std::uint64_t>& restricted)
{
    if (code != 0 && code != 1 && code != 2 && code != 3 && code != 16 && code != 17)
        throw refusal{kerr::not_implemented};
    const auto position = [&](std::uint64_t index) {
        for (std::size_t i = 0; i < layout.columns.size(); ++i)
            if (layout.columns[i].index == index) return i;
        throw refusal{kerr::not_implemented};
    };
    const std::size_t chosen_column = position(column_index);
    std::vector<std::size_t> by;
    for (const std::uint64_t index : restricted) by.push_back(position(index));
    // Whether `a` is below `b` in the order of the code: by value (2, 3) or
    // by magnitude (16, 17), each compared in its own type (int64 values
    // and times near each other are apart though their doubles are one).
    const auto below = [&](const table_cell& a, const table_cell& b) -> bool {
        if (const auto* d = std::get_if<double>(&a)) {
            const double e = std::get<double>(b);
            return code >= 16 ? std::fabs(*d) < std::fabs(e) : *d < e;
        }
        if (const auto* i = std::get_if<std::int64_t>(&a)) {
            const std::int64_t j = std::get<std::int64_t>(b);
            return code >= 16 ? unsigned_magnitude(*i) < unsigned_magnitude(j) : *i < j;
        }
        if (const auto* t = std::get_if<time_value>(&a)) {
            const time_value& u = std::get<time_value>(b);
            if (code < 16) return *t < u;
            return std::pair{unsigned_magnitude(t->first), unsigned_magnitude(t->second)} <
                   std::pair{unsigned_magnitude(u.first), unsigned_magnitude(u.second)};
        }
        throw refusal{kerr::not_implemented}; // texts have no order here
    };
    std::map<std::pair<time_value, std::vector<table_cell>>, row_view> kept;
    std::vector<std::pair<time_value, std::vector<table_cell>>> order;
    for (const row_view& row : rows) {
        const table_cell value = row.cell(chosen_column);
        if (null_cell(value)) continue;
        std::pair<time_value, std::vector<table_cell>> key{row.time(), {}};
        for (const std::size_t b : by) key.second.push_back(row.cell(b));
        const auto [at, fresh] = kept.try_emplace(key, row);
        if (fresh) {
            order.push_back(std::move(key));
            continue;
        }
        const table_cell held = at->second.cell(chosen_column);
        bool better = false;
        switch (code) {
        case 0: break;
        case 1: better = true; break;
        case 2:
        case 16: better = below(value, held); break;
        default: better = below(held, value); break;
        }
        if (better) at->second = row;
    }
    std::vector<row_view> out;
    for (const auto& key : order) out.push_back(kept.at(key));
    return out;
}

// ---- 152
// ----------------------------------------------------------------------

// The bucket length as the request gives it.
struct bucket_length {
    std::int64_t years = 0, months = 0, days = 0, seconds = 0, nanoseconds = 0;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Nanoseconds since the epoch as seconds and nanoseconds (0 to 999999999).
time_value time_of_ns(__int128 ns)
{
    __int128 seconds = ns / 1'000'000'000;
    __int128 rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return {static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(rest)};
}

// The start of the bucket holding t: exact lengths (days included) step
// from the origin; months and years floor to the first of a month at
// 00:00, stepping that many months from the origin's month.
time_value bucket_of(const time_value& t, const bucket_length& b, std::int64_t origin_ns)
{
    constexpr std::int64_t day_ns = 86'400'000'000'000LL;
    if (b.years != 0 || b.months != 0) {
        const std::int64_t step = b.years * 12 + b.months;
        std::int64_t y = 0, oy = 0;
        unsigned m = 0, om = 0;
        civil_from_days(floor_div(t.first, 86'400), y, m);
        civil_from_days(floor_div(floor_div(origin_ns, 1'000'000'000LL), 86'400), oy, om);
        const std::int64_t index = y * 12 + (m - 1);
        const std::int64_t origin_index = oy * 12 + (om - 1);
        const std::int64_t start = origin_index + floor_div(index - origin_index, step) * step;
        const std::int64_t sy = floor_div(start, 12);
        const auto sm = static_cast<unsigned>(start - sy * 12 + 1);
        return {days_from_civil(sy, sm, 1) * 86'400, 0};
    }
    // In nanoseconds as 128-bit values: a range of years in nanoseconds
    // does not fit 64 bits once multiplied.
    const __int128 length =
        static_cast<__int128>(b.days) * day_ns + static_cast<__int128>(b.seconds) * 1'000'000'000 + b.nanoseconds;
    const __int128 at = static_cast<__int128>(t.first) * 1'000'000'000 + t.second;
    __int128 steps = (at - origin_ns) / length;
    if ((at - origin_ns) % length != 0 && at < origin_ns) --steps;
    return time_of_ns(origin_ns + steps * length);
}

// The bucket holding t as [start, end) when its length is exact; for months
// and years [start, start): rows of time order look their bucket up once
// per bucket of exact length, not once a row.
std::pair<time_value, time_value> bucket_span(const time_value& t, const bucket_length& b, std::int64_t origin_ns)
{
    const time_value start = bucket_of(t, b, origin_ns);
    if (b.years != 0 || b.months != 0) return {start, start};
    const __int128 length = static_cast<__int128>(b.days) * 86'400'000'000'000LL +
                            static_cast<__int128>(b.seconds) * 1'000'000'000 + b.nanoseconds;
    return {start, time_of_ns(static_cast<__int128>(start.first) * 1'000'000'000 + start.second + length)};
}

// The group-map kind of one GROUP BY column of this type.
std::uint8_t group_kind(std::uint8_t type)
{
    switch (type) {
    case column_type::double_value: return 2;
    case column_type::int64:
    case column_type::symbol: return 3;
    case column_type::timestamp: return 4;
    default: return 1;
    }
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A row's GROUP BY values in the wire form of the map kind: 1 a byte run,
// 2 and 3 eight bytes, 4 a time, 5 a packed record (u32 size counting
// itself, u8 element count, per element a tag and its bytes: 2 int64, 3
// double, 4 u32 length and bytes, 5 two 8-byte words); a double key of
// -0.0 is 0.0 and every NaN the one quiet NaN, so that equal keys are equal
// bytes.
std::vector<std::uint8_t> group_value(const table& layout, const std::vector<std::size_t>& keys, std::uint8_t kind,
                                      const row_view& row)
{
    body_writer w;
    const auto number = [](double d) {
        if (std::isnan(d)) return std::numeric_limits<double>::quiet_NaN();
        return d == 0.0 ? 0.0 : d;
    };
    const auto text = [](const table_cell& c) -> std::string_view {
        if (const auto* s = std::get_if<std::string>(&c)) return *s;
        return {};
    };
    if (kind == 0) return {};
    if (kind != 5) {
        const table_cell c = row.cell(keys[0]);
        switch (kind) {
        case 1: w.byte_run(text(c)); break;
        case 2: {
            const double d =
                std::holds_alternative<double>(c) ? std::get<double>(c) : std::numeric_limits<double>::quiet_NaN();
            w.u64(std::bit_cast<std::uint64_t>(number(d)));
            break;
        }
        case 3:
            w.value(std::holds_alternative<std::int64_t>(c) ? std::get<std::int64_t>(c)
                                                            : std::numeric_limits<std::int64_t>::min());
            break;
        default: {
            const time_value t =
                std::holds_alternative<time_value>(c)
                    ? std::get<time_value>(c)
                    : time_value{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
            w.time(t.first, t.second);
        }
        }
        return std::move(w.bytes);
    }
    std::vector<std::uint8_t> elements;
    for (const std::size_t k : keys) {
        const table_cell c = row.cell(k);
        switch (layout.columns[k].type) {
        case column_type::double_value: {
            elements.push_back(3);
            const double d =
                std::holds_alternative<double>(c) ? std::get<double>(c) : std::numeric_limits<double>::quiet_NaN();
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(number(d));
            for (int i = 0; i < 8; ++i) elements.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            break;
        }
        case column_type::int64:
        case column_type::symbol: {
            elements.push_back(2);
            const auto v = static_cast<std::uint64_t>(std::holds_alternative<std::int64_t>(c)
                                                          ? std::get<std::int64_t>(c)
                                                          : std::numeric_limits<std::int64_t>::min());
            for (int i = 0; i < 8; ++i) elements.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            break;
        }
        case column_type::timestamp: {
            elements.push_back(5);
            const time_value t =
                std::holds_alternative<time_value>(c)
                    ? std::get<time_value>(c)
                    : time_value{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
            for (const std::int64_t part : {t.first, t.second})
                for (int i = 0; i < 8; ++i)
                    elements.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(part) >> (8 * i)));
            break;
        }
        default: {
            elements.push_back(4);
            const std::string_view s = text(c);
            put_u32(elements, static_cast<std::uint32_t>(s.size()));
            elements.insert(elements.end(), s.begin(), s.end());
        }
        }
    }
    std::vector<std::uint8_t> record;
    put_u32(record, static_cast<std::uint32_t>(5 + elements.size()));
    record.push_back(static_cast<std::uint8_t>(keys.size()));
    record.insert(record.end(), elements.begin(), elements.end());
    return record;
}

// The GROUP BY value of one int64 or symbol column (kind 3) or one double
// column (kind 2) as the word whose eight little-endian bytes group_value
// writes; 0 without GROUP BY columns (kind 0). Laid-out rows are read in
// their column, no cell made.
std::uint64_t group_word(std::size_t key, std::uint8_t kind, const row_view& row)
{
    if (kind == 0) return 0;
    double d = std::numeric_limits<double>::quiet_NaN();
    if (const shard_columns* shard = row.shard()) {
        const shard_columns::column& c = shard->columns[key];
        if (kind == 3) return c.word_at(row.index()); // a row without a value holds the smallest int64
        d = c.double_at(row.index());
    } else {
        const table_cell c = row.cell(key);
        if (kind == 3)
            return static_cast<std::uint64_t>(std::holds_alternative<std::int64_t>(c)
                                                  ? std::get<std::int64_t>(c)
                                                  : std::numeric_limits<std::int64_t>::min());
        if (const auto* v = std::get_if<double>(&c)) d = *v;
    }
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
    if (d == 0.0) d = 0.0;
    return std::bit_cast<std::uint64_t>(d);
}

// A group's look-up key when its GROUP BY value is one word: the bucket (or
// the first range's begin) and the word.
struct word_key {
    time_value at;
    std::uint64_t word = 0;
    friend bool operator==(const word_key&, const word_key&) = default;
};

struct word_key_hash {
    [[nodiscard]] std::size_t operator()(const word_key& k) const noexcept
    {
        // A 64-bit mix of the three words (keys of neighbouring values
        // spread over the table).
        std::uint64_t h = static_cast<std::uint64_t>(k.at.first) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(k.at.second) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= k.word * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// A group: its bucket (or the first range's begin) and the wire form of its
// GROUP BY values.
using group_key = std::pair<time_value, std::vector<std::uint8_t>>;

struct group_key_hash {
    [[nodiscard]] std::size_t operator()(const group_key& k) const noexcept
    {
        const std::string_view bytes{reinterpret_cast<const char*>(k.second.data()), k.second.size()};
        std::size_t h = std::hash<std::int64_t>{}(k.first.first);
        h = h * 1'000'003 ^ std::hash<std::int64_t>{}(k.first.second);
        return h * 1'000'003 ^ std::hash<std::string_view>{}(bytes);
    }
};

// Group numbers by word key, in open addressing (linear probing over a
// power-of-two table at most half full, the keys kept apart by group
// number): a million groups without a node allocated for each.
class word_index {
public:
    // The group number of `key`; `fresh` (and `added` true) when it is new.
    std::uint32_t find_or_add(const word_key& key, std::uint32_t fresh, bool& added)
    {
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = word_key_hash{}(key)&mask;; at = (at + 1) & mask) {
            const std::uint32_t held = slots_[at];
            if (held == empty) {
                slots_[at] = fresh;
                keys_.push_back(key);
                added = true;
                return fresh;
            }
            if (keys_[held] == key) {
                added = false;
                return held;
            }
        }
    }

private:
    static constexpr std::uint32_t empty = ~std::uint32_t{0};

    void grow()
    {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), empty);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t g = 0; g < keys_.size(); ++g) {
            std::size_t at = word_key_hash{}(keys_[g]) & mask;
            while (slots[at] != empty) at = (at + 1) & mask;
            slots[at] = g;
        }
        slots_.swap(slots);
    }

    std::vector<std::uint32_t> slots_;
    std::vector<word_key> keys_; // by group number, which are given in order
};

// A group of an aggregated read: its key, the word of a one-word GROUP BY
// value, and its rows as a run [first, last) of the rows listed by group.
// The key's GROUP BY bytes are left empty for a one-word value (they are
// its word's eight bytes, or none without GROUP BY columns).
struct read_group {
    group_key key;
    std::uint64_t word = 0;
    std::size_t first = 0;
    std::size_t last = 0;
};

// How the rows fall into groups: the groups in the order their first rows
// come, and each row's group, in the order the rows were walked.
struct grouped_rows {
    std::vector<read_group> groups; // `last` is the group's row count
    std::vector<std::uint32_t> group_of;
    bool by_word = false; // the GROUP BY value is one word (kinds 0, 2, 3)
};

// What places a row in its group: the bucket (or the first range's begin
// without time buckets) and the GROUP BY columns' values.
struct grouping_rule {
    const table& layout;
    const std::vector<std::size_t>& keys;
    std::uint8_t kind;
    bool timed;
    const bucket_length& bucket;
    std::int64_t origin_ns;
    time_value first_begin;
};

// Each row walked (`walk(f)` calls f with every row in time order) finds
// its group in a hash map (a row of the group of the row before it, as rows
// of time order mostly are, without a look-up): by its bucket and one word
// when the GROUP BY value is one number, else by the wire form.
template <typename Walk>
grouped_rows group_rows(const grouping_rule& rule, std::size_t count, Walk&& walk)
{
    grouped_rows out;
    out.by_word = rule.kind == 0 || rule.kind == 2 || rule.kind == 3;
    out.group_of.reserve(count);
    word_index index_of_word;
    std::unordered_map<group_key, std::uint32_t, group_key_hash> index_of;
    std::pair<time_value, time_value> span{rule.first_begin, rule.first_begin};
    word_key last_word;
    std::uint32_t last = 0;
    std::vector<read_group>& groups = out.groups;
    walk([&](const row_view& row) {
        time_value at = rule.first_begin;
        if (rule.timed) {
            const time_value t = row.time();
            if (!(span.first <= t && t < span.second)) span = bucket_span(t, rule.bucket, rule.origin_ns);
            at = span.first;
        }
        if (out.by_word) {
            const word_key key{at, rule.keys.empty() ? 0 : group_word(rule.keys[0], rule.kind, row)};
            if (groups.empty() || !(last_word == key)) {
                bool added = false;
                last = index_of_word.find_or_add(key, static_cast<std::uint32_t>(groups.size()), added);
                if (added) groups.push_back({group_key{at, {}}, key.word});
                last_word = key;
            }
        } else {
            group_key key{at, group_value(rule.layout, rule.keys, rule.kind, row)};
            if (groups.empty() || groups[last].key != key) {
                const auto found =
                    index_of.try_emplace(std::move(key), static_cast<std::uint32_t>(groups.size())).first;
                if (found->second == groups.size()) groups.push_back({found->first});
                last = found->second;
            }
        }
        out.group_of.push_back(last);
        ++groups[last].last;
    });
    return out;
}

// The order of groups in an answer: by time, then by the wire form's bytes
// (a word's bytes are little-endian: compared from the lowest).
bool group_before(const read_group& a, const read_group& b, bool by_word)
{
    if (!by_word) return a.key < b.key;
    if (a.key.first != b.key.first) return a.key.first < b.key.first;
    return std::byteswap(a.word) < std::byteswap(b.word);
}

// The group numbers in answer order.
std::vector<std::uint32_t> answer_order(const grouped_rows& grouped)
{
    std::vector<std::uint32_t> order(grouped.groups.size());
    if (!grouped.by_word) {
        for (std::size_t g = 0; g < order.size(); ++g) order[g] = static_cast<std::uint32_t>(g);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return group_before(grouped.groups[a], grouped.groups[b], false);
        });
        return order;
    }
    // One-word keys sorted as packed records, not through the groups.
    struct sort_key {
        time_value at;
        std::uint64_t bytes_order;
        std::uint32_t group;
    };
    std::vector<sort_key> keys(order.size());
    for (std::size_t g = 0; g < keys.size(); ++g)
        keys[g] = {grouped.groups[g].key.first, std::byteswap(grouped.groups[g].word), static_cast<std::uint32_t>(g)};
    std::sort(keys.begin(), keys.end(), [](const sort_key& a, const sort_key& b) {
        return std::tie(a.at, a.bytes_order) < std::tie(b.at, b.bytes_order);
    });
    for (std::size_t g = 0; g < keys.size(); ++g) order[g] = keys[g].group;
    return order;
}

// A group's GROUP BY value as the wire carries it.
void write_group_value(body_writer& w, const read_group& g, std::uint8_t kind, bool by_word)
{
    if (!by_word)
        w.raw(g.key.second);
    else if (kind != 0)
        w.u64(g.word);
}

// ---- the one-pass answer ----------------------------------------------------
//
// The common outputs (count, sum, arithmetic_mean, first, last, min, max
// and the .$timestamp forms of the last four) over a double, int64 or
// symbol column, without RESTRICT TO and a pushed condition: each output
// folds the rows into one state per group in one pass over the column, the
// rows never listed by group (folded_groups.hpp).

struct output {
    std::uint8_t code = 0;
    std::string qualifier;
    std::string column;
};

// The outputs as folded_output when every one can be folded; none else
// (write_partial then answers, refusals included).
std::optional<std::vector<folded_output>> foldable(const table& layout, const std::vector<output>& outputs)
{
    std::vector<folded_output> out;
    for (const output& o : outputs) {
        folded_output f;
        f.code = o.code >= 46 && o.code <= 49 ? static_cast<std::uint8_t>(o.code - 46) : o.code;
        if (f.code > 4 && f.code != agg::count && f.code != agg::sum) return std::nullopt;
        if (!o.qualifier.empty() && o.qualifier != layout.name) return std::nullopt;
        const auto found = std::find_if(layout.columns.begin(), layout.columns.end(),
                                        [&](const table_column& c) { return c.name == o.column; });
        if (o.column == "$timestamp" || found == layout.columns.end()) return std::nullopt;
        f.type = found->type;
        f.position = static_cast<std::size_t>(found - layout.columns.begin());
        const bool integer = f.type == column_type::int64 || f.type == column_type::symbol;
        if (!integer && f.type != column_type::double_value) return std::nullopt;
        if (f.type == column_type::symbol && f.code == 4) return std::nullopt; // refused by write_partial
        out.push_back(f);
    }
    return out;
}

// The answer of folded outputs over groups numbered in answer order that
// fold by band: `w` holds the answer's start; each output's head (written
// by `head`) is followed by its groups, sent from the rooms they were
// written into.
// The answer of the outputs' heads (`head(k)` writes output k's into `w`)
// each followed by its groups, which lie in its rooms of parts 0, 1, ...:
// bytes[p * outputs + k].
void answer_output_rooms(operation_call& call, body_writer& w, const std::shared_ptr<output_room::rooms>& bytes,
                         std::size_t parts, std::size_t outputs, const std::function<void(std::size_t)>& head)
{
    std::vector<std::pair<std::size_t, byte_view>> outside;
    for (std::size_t k = 0; k < outputs; ++k) {
        head(k);
        for (std::size_t p = 0; p < parts; ++p)
            if (const byte_view part = (*bytes)[p * outputs + k].bytes(); !part.empty())
                outside.emplace_back(w.bytes.size(), part);
    }
    answer_content_parts(call, std::move(w.bytes), outside, bytes);
}

void answer_banded_outputs(operation_call& call, body_writer& w, std::span<const shard_run> runs,
                           const word_groups& words, std::uint8_t kind, std::span<const folded_output> folded,
                           std::optional<std::span<const std::uint8_t>> value_instead, fold_room::scratch& room,
                           const std::function<void(std::size_t)>& head)
{
    const std::size_t parts = band_parts(words.at.size());
    const std::shared_ptr<output_room::rooms> bytes = call.node.state<output_room>().take(parts * folded.size());
    fold_and_write_bands(runs, words, kind, folded, value_instead, room, *bytes);
    answer_output_rooms(call, w, bytes, parts, folded.size(), head);
}

// The answer of outputs folded over groups numbered by word (output k's
// states at states + k * groups), each output's groups written into a room
// of its own, the outputs side by side.
void answer_written_outputs(operation_call& call, body_writer& w, const word_groups& words, std::uint8_t kind,
                            std::span<const folded_output> folded, const fold_state* states,
                            std::optional<std::span<const std::uint8_t>> value_instead,
                            const std::function<void(std::size_t)>& head)
{
    const std::shared_ptr<output_room::rooms> bytes = call.node.state<output_room>().take(folded.size());
    write_folded_rooms(words, kind, folded, states, value_instead, *bytes);
    answer_output_rooms(call, w, bytes, 1, folded.size(), head);
}

void answer_aggregated_read(operation_call& call)
{
    body_reader r{call.body};
    const table layout = read_table_description(r);
    const std::vector<time_span> spans = read_time_spans(r);
    if (r.u8() > 1) r.take(r.left() + 1);
    (void)r.varint();
    condition conditions[3];
    for (condition& c : conditions) {
        if (!r.ok()) break;
        const parse_result p = read_condition(r, c);
        if (p == parse_result::unsupported) return fail(call, kerr::not_implemented);
        if (p == parse_result::malformed) r.take(r.left() + 1);
    }
    const std::uint8_t restriction = r.u8();
    const std::uint8_t restriction_type = r.u8();
    if (restriction_type > column_type::symbol && restriction_type != 255) r.take(r.left() + 1);
    const std::uint64_t restriction_index = r.varint();
    if (r.flag()) (void)r.byte_run();
    std::vector<std::uint64_t> restricted;
    const std::uint64_t restricted_count = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < restricted_count && r.ok(); ++i) {
        restricted.push_back(r.varint());
        (void)r.byte_run();
    }
    std::vector<output> outputs;
    bool unsupported = false;
    const std::uint64_t count = bounded_count(r, 8);
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        output o;
        o.code = r.u8();
        condition reference;
        if (!read_column_reference(r, reference)) r.take(r.left() + 1);
        unsupported = unsupported || reference.json_path;
        o.qualifier = std::move(reference.qualifier);
        o.column = std::move(reference.column);
        // Parameters are read whole (a varint, an interval of five varints
        // or a byte run), then refused.
        const std::uint64_t parameters = bounded_count(r, 2);
        for (std::uint64_t p = 0; p < parameters && r.ok(); ++p) {
            const std::uint8_t kind = r.u8();
            if (kind == 0) {
                (void)r.varint();
            } else if (kind == 1) {
                for (int k = 0; k < 5; ++k) (void)r.varint();
            } else if (kind == 2) {
                (void)r.byte_run();
            } else {
                r.take(r.left() + 1);
            }
        }
        unsupported = unsupported || parameters != 0;
        (void)r.varint(); // index
        (void)r.varint(); // parameter
        const std::uint8_t type = r.u8();
        if (type > column_type::symbol && type != 255) r.take(r.left() + 1);
        (void)r.varint();
        if (r.flag()) (void)r.byte_run();
        outputs.push_back(std::move(o));
    }
    const symbols_by_table symbols = read_symbols(r);
    bucket_length bucket;
    bucket.years = static_cast<std::int64_t>(r.varint());
    bucket.months = static_cast<std::int64_t>(r.varint());
    bucket.days = static_cast<std::int64_t>(r.varint());
    bucket.seconds = static_cast<std::int64_t>(r.varint());
    bucket.nanoseconds = static_cast<std::int64_t>(r.varint());
    std::vector<std::string> grouping;
    const std::uint64_t grouping_count = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < grouping_count && r.ok(); ++i) {
        (void)r.varint();
        grouping.emplace_back(r.byte_run());
    }
    const bool at_or_before = r.flag();
    const std::uint64_t distance = r.varint();
    if (!read_whole(call, r, 3)) return;
    if (unsupported) return fail(call, kerr::not_implemented);
    if (const auto refused = call.node.state<aggregated_read_refusal_switch>().get();
        refused &&
        std::any_of(outputs.begin(), outputs.end(), [&](const output& o) { return o.code == refused->aggregation; }))
        return fail(call, make_error_code(static_cast<kerr>(refused->error)));
    // A bucket mixing calendar and exact parts, or a negative one, has no
    // grid.
    const bool calendar = bucket.years != 0 || bucket.months != 0;
    const bool exact = bucket.days != 0 || bucket.seconds != 0 || bucket.nanoseconds != 0;
    if ((calendar && exact) || bucket.years < 0 || bucket.months < 0 || bucket.days < 0 || bucket.seconds < 0 ||
        bucket.nanoseconds < 0)
        return fail(call, kerr::unexpected_value);
    constexpr std::int64_t reference_ns = 1'199'145'600'000'000'000LL; // 2008-01-01
    const std::int64_t origin_ns = at_or_before ? reference_ns - static_cast<std::int64_t>(distance)
                                                : reference_ns + static_cast<std::int64_t>(distance);

    const std::shared_ptr<const shard_rows> stored = stored_rows(call.node, layout);
    const shard_rows& shards = *stored;
    if (shards.empty()) return fail(call, kerr::entry_not_found);
    std::vector<row_view> rows;
    const aggregated_read_faults faults = call.node.state<aggregated_read_fault_switch>().get();
    try {
        const evaluator e{layout, symbols};
        // The first two conditions choose rows; the pushed one, groups.
        const condition& group_condition = conditions[2];
        const bool every_row = always_true(conditions[0]) && always_true(conditions[1]);
        const bool every_group = always_true(group_condition);
        // Every row in one group (a range estimate's read): the rows stay
        // runs of the shards, not listed one by one.
        const bool whole =
            every_row && every_group && restriction == 21 && !calendar && !exact && grouping.empty() &&
            std::none_of(outputs.begin(), outputs.end(), [](const output& o) { return o.code == 29 || o.code == 33; });
        // The common outputs without RESTRICT TO or a pushed condition are
        // folded group by group in one pass (fold_column).
        const std::optional<std::vector<folded_output>> folded =
            !whole && restriction == 21 && every_group && !faults.state ? foldable(layout, outputs) : std::nullopt;
        // Every row read, in one group or folded: runs of the shards.
        const bool as_runs = whole || (folded && every_row);
        std::vector<shard_run> runs;
        for (const auto& [start, shard] : shards) {
            // A range estimate's span holds whole shards: their rows are
            // taken without a look at any (two cache misses a shard saved).
            if (as_runs && shard_covered(spans, start, layout.shard_size_ms)) {
                if (shard.size() != 0) runs.push_back({&shard, 0, shard.size()});
                continue;
            }
            for (const auto& [first, last] : rows_in_spans(shard, spans)) {
                if (as_runs) {
                    runs.push_back({&shard, first, last});
                    continue;
                }
                for (std::size_t i = first; i < last; ++i) {
                    const row_view row{shard, i};
                    if (every_row || (e.test(conditions[0], row) && e.test(conditions[1], row))) rows.push_back(row);
                }
            }
        }
        const row_sequence all_rows{runs};

        // The point count is of the rows the conditions chose, before
        // RESTRICT TO keeps some of them (the rows a client that restricts
        // them itself would read).
        const std::size_t read = as_runs ? all_rows.size() : rows.size();
        if (restriction != 21) rows = restrict_rows(layout, rows, restriction, restriction_index, restricted);
        // The groups: the rows' bucket (the begin of the first range without
        // time buckets) and the wire form of their GROUP BY values.
        std::vector<std::size_t> keys;
        for (const std::string& name : grouping) keys.push_back(e.position_of("", name));
        const std::uint8_t kind = keys.empty() ? 0 : keys.size() > 1 ? 5 : group_kind(layout.columns[keys[0]].type);
        const time_value first_begin = spans.empty() ? time_value{0, 0} : spans.front().begin;
        const bool timed = calendar || exact;
        const grouping_rule rule{layout, keys, kind, timed, bucket, origin_ns, first_begin};
        if (folded) {
            // The rows read as runs of consecutive rows of a shard.
            if (!as_runs)
                for (const row_view& row : rows) {
                    if (!runs.empty() && runs.back().shard == row.shard() && runs.back().last == row.index())
                        ++runs.back().last;
                    else
                        runs.push_back({row.shard(), row.index(), row.index() + 1});
                }
            const auto walk_runs = [&](auto&& f) {
                for (const shard_run& run : runs)
                    for (std::size_t i = run.first; i < run.last; ++i) f(row_view{*run.shard, i});
            };
            // One number or none: each row's group by one look-up of a word.
            const bool by_word = kind == 0 || kind == 2 || kind == 3;
            fold_room::scratch room = call.node.state<fold_room>().take();
            word_groups& words = room.words;
            grouped_rows grouped;
            if (by_word) {
                word_grouping how{kind, keys.empty() ? 0 : keys[0], {}, first_begin};
                if (timed) how.bucket = [&](const time_value& t) { return bucket_span(t, bucket, origin_ns); };
                group_by_word(runs, how, words);
            } else {
                grouped = group_rows(rule, read, walk_runs);
                // The groups renumbered in answer order, so that the states
                // are folded and written in that order.
                const std::vector<std::uint32_t> order = answer_order(grouped);
                std::vector<std::uint32_t> rank(order.size());
                for (std::size_t j = 0; j < order.size(); ++j) rank[order[j]] = static_cast<std::uint32_t>(j);
                for (std::uint32_t& g : grouped.group_of) g = rank[g];
                std::vector<read_group> in_order;
                in_order.reserve(order.size());
                for (const std::uint32_t g : order) in_order.push_back(std::move(grouped.groups[g]));
                grouped.groups = std::move(in_order);
            }
            const std::vector<std::uint32_t>& group_of = by_word ? words.group_of : grouped.group_of;
            const std::size_t group_count = by_word ? words.at.size() : grouped.groups.size();
            body_writer w;
            const bool banded = by_word && words.order.empty() && folds_by_band(group_of, group_count);
            // Several outputs over many groups: each output's groups are
            // written into a room of their own, side by side.
            constexpr std::size_t side_by_side_groups = 16384;
            const bool side_by_side = by_word && !banded && outputs.size() > 1 && group_count >= side_by_side_groups;
            // Room for the answer at once (a time, a value and a partial
            // result of at most 33 bytes a group and output), kept room
            // where some fits: grown by doubling, a large answer was copied
            // over and over. A banded answer's groups lie in rooms of their
            // own.
            if (!banded && !side_by_side)
                w.bytes = call.node.state<reply_room>().take(64 + outputs.size() * (64 + group_count * 61));
            w.varint(read).varint(outputs.size());
            const bool value_faulted = faults.kind && *faults.kind != kind;
            std::optional<std::span<const std::uint8_t>> value_instead;
            if (value_faulted) value_instead = std::span<const std::uint8_t>{faults.value};
            const auto output_head = [&](std::size_t k) {
                const output& o = outputs[k];
                w.u8(o.code).byte_run(std::string_view{o.qualifier}).byte_run(std::string_view{o.column}).varint(0);
                w.u8(faults.kind.value_or(kind)).varint(group_count);
            };
            if (banded) {
                answer_banded_outputs(call, w, runs, words, kind, *folded, value_instead, room, output_head);
                call.node.state<fold_room>().give_back(std::move(room));
                return;
            }
            fold_outputs(runs, group_of, *folded, group_count, room);
            const std::vector<fold_state>& states = room.states;
            if (side_by_side) {
                answer_written_outputs(call, w, words, kind, *folded, states.data(), value_instead, output_head);
                call.node.state<fold_room>().give_back(std::move(room));
                return;
            }
            for (std::size_t k = 0; k < outputs.size(); ++k) {
                const folded_output& f = (*folded)[k];
                output_head(k);
                if (by_word) {
                    write_folded_groups(w, words, kind, f, states.data() + k * group_count, value_instead);
                    continue;
                }
                for (std::size_t g = 0; g < group_count; ++g) {
                    const read_group& group = grouped.groups[g];
                    w.time(group.key.first.first, group.key.first.second);
                    if (value_faulted)
                        w.raw(faults.value);
                    else
                        write_group_value(w, group, kind, false);
                    write_folded_partial(w, f, states[k * group_count + g]);
                }
            }
            call.node.state<fold_room>().give_back(std::move(room));
            return answer_content(call, std::move(w.bytes));
        }
        // Each group's rows are a run of `members`, in time order; the
        // groups are answered in key order.
        using group = read_group;
        grouped_rows grouped = group_rows(rule, rows.size(), [&](auto&& f) {
            for (const row_view& row : rows) f(row);
        });
        std::vector<group>& groups = grouped.groups;
        std::vector<row_view> members(rows.size());
        {
            std::size_t begin = 0;
            for (group& g : groups) {
                const std::size_t n = g.last;
                g.first = g.last = begin;
                begin += n;
            }
            for (std::size_t i = 0; i < rows.size(); ++i) members[groups[grouped.group_of[i]].last++] = rows[i];
        }
        std::sort(groups.begin(), groups.end(),
                  [&](const group& a, const group& b) { return group_before(a, b, grouped.by_word); });
        // The GROUP BY bytes of one-word values, for the answers below.
        if (grouped.by_word && kind != 0)
            for (group& g : groups) {
                body_writer bytes;
                bytes.u64(g.word);
                g.key.second = std::move(bytes.bytes);
            }
        const auto rows_of_group = [&](const group& g) {
            return std::span<const row_view>{members.data() + g.first, g.last - g.first};
        };
        // The groups the pushed condition does not hold for are left out
        // (adjacency spans without grouping are then those of the rows of
        // the groups kept).
        if (!every_group) {
            std::erase_if(groups, [&](const group& g) { return !test_group(e, group_condition, rows_of_group(g)); });
            rows.clear();
            for (const group& g : groups) {
                const std::span<const row_view> of_group = rows_of_group(g);
                rows.insert(rows.end(), of_group.begin(), of_group.end());
            }
            std::stable_sort(rows.begin(), rows.end(),
                             [](const row_view& a, const row_view& b) { return a.time() < b.time(); });
        }

        // Each output's answer, filled group by group: every output of a
        // group is computed while its rows are at hand, not in one pass
        // over all rows per output.
        struct output_answer {
            std::optional<std::size_t> position;
            std::uint8_t type = column_type::timestamp;
            // The adjacency kinds without grouping: a group per shard.
            bool spans_apart = false;
            std::vector<std::pair<group_key, std::vector<row_view>>> by_shard;
            body_writer answered;
            std::uint64_t count = 0;
        };
        std::vector<output_answer> answers(outputs.size());
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            const output& o = outputs[k];
            output_answer& a = answers[k];
            if (o.column != "$timestamp" || !(o.qualifier.empty() || o.qualifier == layout.name)) {
                a.position = e.position_of(o.qualifier, o.column);
                a.type = layout.columns[*a.position].type;
            }
            a.spans_apart = !timed && keys.empty() && (o.code == 29 || o.code == 33);
            if (a.spans_apart) {
                const auto shard_ms = static_cast<std::int64_t>(std::max<std::uint64_t>(layout.shard_size_ms, 1));
                std::map<std::int64_t, std::vector<row_view>> shard_rows_of;
                for (const row_view& row : rows) {
                    const time_value t = row.time();
                    shard_rows_of[floor_div(t.first * 1000 + t.second / 1'000'000, shard_ms)].push_back(row);
                }
                for (auto& [shard, of_shard] : shard_rows_of)
                    a.by_shard.emplace_back(group_key{of_shard.front().time(), {}}, std::move(of_shard));
            }
        }
        const auto answer_group = [&](std::size_t k, const group_key& key, const row_sequence& members) {
            output_answer& a = answers[k];
            // A group whose rows hold no value of the column is answered
            // too, with the empty state: its group exists (count 0, null
            // otherwise), whichever outputs the statement asks for.
            a.answered.time(key.first.first, key.first.second);
            if (faults.kind && *faults.kind != kind)
                a.answered.raw(faults.value);
            else
                a.answered.raw(key.second);
            // The partial result straight after (a refusal fails the whole
            // answer, so nothing half written is sent).
            if (faults.state)
                a.answered.raw(*faults.state);
            else
                write_partial(a.answered, outputs[k].code, a.type, column_points{members, a.position});
            ++a.count;
        };
        if (whole) {
            if (all_rows.size() != 0)
                for (std::size_t k = 0; k < outputs.size(); ++k) answer_group(k, {first_begin, {}}, all_rows);
        } else {
            for (const group& g : groups)
                for (std::size_t k = 0; k < outputs.size(); ++k)
                    if (!answers[k].spans_apart) answer_group(k, g.key, rows_of_group(g));
            for (std::size_t k = 0; k < outputs.size(); ++k)
                if (answers[k].spans_apart)
                    for (const auto& [key, of_shard] : answers[k].by_shard)
                        answer_group(k, key, row_sequence{of_shard});
        }

        body_writer w;
        w.varint(read).varint(outputs.size());
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            const output& o = outputs[k];
            w.u8(o.code).byte_run(std::string_view{o.qualifier}).byte_run(std::string_view{o.column}).varint(0);
            w.u8(faults.kind.value_or(kind));
            w.varint(answers[k].count).raw(answers[k].answered.bytes);
        }
        answer_content(call, std::move(w.bytes));
    } catch (const evaluation_error& e) {
        fail(call, e.code);
    } catch (const refusal& e) {
        fail(call, e.code);
    }
}

const operation_registrar aggregated_read{152, answer_aggregated_read};

// ---- column aggregate batch
// ---------------------------------------------------

void answer_column_aggregates(operation_call& call, std::uint8_t kind)
{
    body_reader r{call.body};
    const std::string name{r.name_with_zero()};
    (void)r.varint();
    const std::uint64_t index = r.varint();
    struct item {
        time_span span;
        std::uint8_t code;
    };
    std::vector<item> items;
    const std::uint64_t n = bounded_count(r, 5);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        item it;
        it.span.begin = r.time();
        it.span.end = r.time();
        it.code = r.u8();
        items.push_back(it);
    }
    if (!read_whole(call, r, 0)) return;
    if (const auto refused = call.node.state<aggregated_read_refusal_switch>().get();
        refused &&
        std::any_of(items.begin(), items.end(), [&](const item& it) { return it.code == refused->aggregation; }))
        return fail(call, make_error_code(static_cast<kerr>(refused->error)));

    // The column as the table's record describes it here, else as the
    // request code does.
    table layout;
    layout.name = name;
    std::uint8_t type = kind;
    if (const std::shared_ptr<const table> record = call.node.state<table_store>().share(name))
        for (const table_column& c : record->columns)
            if (c.index == index) type = c.type;
    const bool fits = type == kind || (kind == column_type::string && type == column_type::blob) ||
                      (kind == column_type::int64 && type == column_type::symbol);
    if (!fits) return fail(call, kerr::incompatible_type);
    layout.columns.push_back({"", type, index, ""});

    const std::shared_ptr<const shard_rows> stored = stored_rows(call.node, layout);
    const shard_rows& shards = *stored;
    try {
        body_writer w;
        w.varint(items.size());
        for (const item& it : items) {
            std::vector<row_view> rows;
            for (const auto& [start, shard] : shards)
                for (const auto& [first, last] : rows_in_spans(shard, {it.span}))
                    for (std::size_t i = first; i < last; ++i) rows.push_back({shard, i});
            write_partial(w, it.code, type, column_points{rows, 0});
        }
        answer_content(call, std::move(w.bytes));
    } catch (const refusal& e) {
        fail(call, e.code);
    }
}

const operation_registrar double_aggregates{
    114, [](operation_call& call) { answer_column_aggregates(call, column_type::double_value); }};
const operation_registrar text_aggregates{
    113, [](operation_call& call) { answer_column_aggregates(call, column_type::string); }};
const operation_registrar int64_aggregates{
    121, [](operation_call& call) { answer_column_aggregates(call, column_type::int64); }};
const operation_registrar timestamp_aggregates{
    123, [](operation_call& call) { answer_column_aggregates(call, column_type::timestamp); }};

} // namespace

} // namespace zdr::test::node
