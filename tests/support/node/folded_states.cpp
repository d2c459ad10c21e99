// The folds of folded_groups.hpp: each output's states over the rows'
// group numbers, and the groups' partial results written from them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/support/node/answer_parts.hpp"
#include "tests/support/node/folded_groups.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace folding {

// Groups of one band: their states of every output and the band's rows
// stay in the cache while the band's rows are folded.
constexpr std::size_t band_bits = 10;
constexpr std::uint64_t band_mask = (std::uint64_t{1} << band_bits) - 1;

// The fields of a packed band row's first word (banded_rows): the seconds
// past the first second above the nanoseconds above the group's place in
// its band.
constexpr int packed_ns_shift = band_bits;
constexpr int packed_ns_bits = 30;
constexpr int packed_s_shift = packed_ns_shift + packed_ns_bits;
constexpr int packed_s_bits = 64 - packed_s_shift;

// One row's value folded into a state: `integer` for int64 and symbol
// columns, `code` the fold (0 to 3 choose a value, 4 and 9 sum, 8 counts).
// A row without a value holds the column's null: NaN or the smallest int64.
// `time_of` gives the row's time (seconds, nanoseconds).
template <bool integer, std::uint8_t code, class Time>
inline void fold_row(fold_state& s, std::uint64_t bits, Time&& time_of) noexcept
{
    const auto v = static_cast<std::int64_t>(bits);
    const double d = std::bit_cast<double>(bits);
    if constexpr (integer) {
        if (v == std::numeric_limits<std::int64_t>::min()) return;
    } else {
        if (std::isnan(d)) return;
    }
    ++s.values;
    if constexpr (code == 8) {
        return;
    } else if constexpr (code == 4 || code == 9) {
        s.a = std::bit_cast<std::int64_t>(std::bit_cast<double>(s.a) + (integer ? static_cast<double>(v) : d));
        if constexpr (integer) s.word += bits;
    } else {
        if constexpr (code == 0) {
            if (s.values != 1) return;
        } else if constexpr (code == 2 || code == 3) {
            if (s.values != 1) {
                const bool better =
                    integer
                        ? (code == 2 ? v < static_cast<std::int64_t>(s.word) : static_cast<std::int64_t>(s.word) < v)
                        : (code == 2 ? d < std::bit_cast<double>(s.word) : std::bit_cast<double>(s.word) < d);
                if (!better) return;
            }
        }
        s.word = bits;
        const auto [a, b] = time_of();
        s.a = a;
        s.b = b;
    }
}

// Folds one output's column over the rows [first, first + n) of one shard
// into the states of their groups.
// With `clustered` (rows of one group mostly follow each other, as time
// buckets do) a group's state is held apart while its rows come: folded
// into memory row after row, each row would wait for the one before.
template <bool integer, std::uint8_t code, bool clustered>
void fold_slice(const shard_columns& shard, std::size_t first, std::size_t n, const std::uint32_t* group_of,
                std::size_t position, fold_state* states)
{
    if (n == 0) return;
    // The state of a row some rows ahead is fetched early: over many
    // groups each state is a cache miss.
    constexpr std::size_t ahead = 16;
    const std::uint8_t* values = shard.columns[position].values.data();
    std::uint32_t held_group = group_of[0];
    fold_state held = states[held_group];
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = first + j;
        std::uint64_t bits = 0;
        std::memcpy(&bits, values + i * 8, 8);
        if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
        const auto time_of = [&] { return shard.time(i); };
        if constexpr (clustered) {
            if (group_of[j] != held_group) {
                states[held_group] = held;
                held_group = group_of[j];
                held = states[held_group];
            }
            fold_row<integer, code>(held, bits, time_of);
        } else {
            if (j + ahead < n) __builtin_prefetch(states + group_of[j + ahead], 1);
            fold_row<integer, code>(states[group_of[j]], bits, time_of);
        }
    }
    if constexpr (clustered) states[held_group] = held;
}

// Folds one output over the rows of one band (banded_rows): the state of
// the band's group of place p at states[p], the values at word `column` of
// each row. A packed row's time is taken apart only for a row its state
// keeps.
template <bool integer, std::uint8_t code, bool packed>
void fold_band(const std::uint64_t* rows, std::size_t n, std::size_t width, std::size_t column, fold_state* states,
               std::int64_t first_second)
{
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t* row = rows + j * width;
        if constexpr (packed) {
            const std::uint64_t head = row[0];
            fold_row<integer, code>(states[head & band_mask], row[column], [head, first_second] {
                const std::uint64_t ns = (head >> packed_ns_shift) & ((std::uint64_t{1} << packed_ns_bits) - 1);
                const std::uint64_t s = static_cast<std::uint64_t>(first_second) + (head >> packed_s_shift);
                return std::pair{static_cast<std::int64_t>(s), static_cast<std::int64_t>(ns)};
            });
        } else {
            fold_row<integer, code>(states[row[0] & band_mask], row[column], [row, width] {
                return std::pair{static_cast<std::int64_t>(row[width - 2]), static_cast<std::int64_t>(row[width - 1])};
            });
        }
    }
}

using slice_fold = void (*)(const shard_columns&, std::size_t, std::size_t, const std::uint32_t*, std::size_t,
                            fold_state*);
using band_fold = void (*)(const std::uint64_t*, std::size_t, std::size_t, std::size_t, fold_state*, std::int64_t);

template <bool integer, bool clustered>
slice_fold coded_fold(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return fold_slice<integer, 0, clustered>;
    case 1: return fold_slice<integer, 1, clustered>;
    case 2: return fold_slice<integer, 2, clustered>;
    case 3: return fold_slice<integer, 3, clustered>;
    case 8: return fold_slice<integer, 8, clustered>;
    default: return fold_slice<integer, 9, clustered>;
    }
}

template <bool integer, bool packed>
band_fold coded_band(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return fold_band<integer, 0, packed>;
    case 1: return fold_band<integer, 1, packed>;
    case 2: return fold_band<integer, 2, packed>;
    case 3: return fold_band<integer, 3, packed>;
    case 8: return fold_band<integer, 8, packed>;
    default: return fold_band<integer, 9, packed>;
    }
}

// The pass of one output: its fold's code and column type fixed, rather
// than chosen for every row.
slice_fold fold_of(const folded_output& o, bool clustered) noexcept
{
    const bool integer = o.type != column_type::double_value;
    if (integer) return clustered ? coded_fold<true, true>(o.code) : coded_fold<true, false>(o.code);
    return clustered ? coded_fold<false, true>(o.code) : coded_fold<false, false>(o.code);
}

band_fold band_of(const folded_output& o, bool packed) noexcept
{
    const bool integer = o.type != column_type::double_value;
    if (packed) return integer ? coded_band<true, true>(o.code) : coded_band<false, true>(o.code);
    return integer ? coded_band<true, false>(o.code) : coded_band<false, false>(o.code);
}

// Whether the rows of one group mostly follow each other: fewer group
// changes than a quarter of the first rows.
bool clustered(std::span<const std::uint32_t> group_of) noexcept
{
    const std::size_t n = std::min<std::size_t>(group_of.size(), 4096);
    std::size_t changes = 0;
    for (std::size_t r = 1; r < n; ++r) changes += group_of[r] != group_of[r - 1] ? 1 : 0;
    return changes * 4 < n;
}

// Little-endian writes into room made beforehand.
std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) noexcept
{
    while (v >= 0x80) {
        *p++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    return p;
}

std::uint8_t* put_u64(std::uint8_t* p, std::uint64_t v) noexcept
{
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, 8);
    return p + 8;
}

// One group's partial result (write_partial's over the group's rows), the
// fold's code and the column's type fixed.
template <std::uint8_t code, bool integer>
std::uint8_t* put_coded_partial(std::uint8_t* p, const fold_state& s) noexcept
{
    if constexpr (code == 8) {
        *p++ = 1;
        return put_varint(p, s.values);
    }
    if (s.values == 0) {
        *p++ = 0;
        return p;
    }
    if constexpr (code == 9 || code == 4) {
        *p++ = integer ? 11 : 10;
        p = put_varint(p, s.values);
        p = put_u64(p, static_cast<std::uint64_t>(s.a));
        if constexpr (integer) p = put_u64(p, s.word);
        return p;
    }
    // The point: its row's time, the row count behind it (the values for
    // min and max, 1 for first and last), the value.
    *p++ = integer ? 5 : 4;
    p = put_u64(p, static_cast<std::uint64_t>(s.a));
    p = put_u64(p, static_cast<std::uint64_t>(s.b));
    p = put_u64(p, code == 2 || code == 3 ? s.values : 1);
    return put_u64(p, s.word);
}

using partial_put = std::uint8_t* (*)(std::uint8_t*, const fold_state&) noexcept;

template <bool integer>
partial_put coded_put(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return put_coded_partial<0, integer>;
    case 1: return put_coded_partial<1, integer>;
    case 2: return put_coded_partial<2, integer>;
    case 3: return put_coded_partial<3, integer>;
    case 8: return put_coded_partial<8, integer>;
    default: return put_coded_partial<9, integer>;
    }
}

std::uint8_t* put_partial(std::uint8_t* p, const folded_output& o, const fold_state& s) noexcept
{
    const bool integer = o.type != column_type::double_value;
    return (integer ? coded_put<true>(o.code) : coded_put<false>(o.code))(p, s);
}

// The groups [from, to) of one output: each group's time (its varints
// written once for a run of groups of one time), its GROUP BY value (a
// word, `value_instead`, or nothing) and its partial result (the state of
// group number g at states[g - base]).
template <std::uint8_t code, bool integer>
std::uint8_t* put_groups(std::uint8_t* p, const word_groups& groups, std::size_t from, std::size_t to, bool keyed,
                         const fold_state* states, std::size_t base,
                         std::optional<std::span<const std::uint8_t>> value_instead) noexcept
{
    // The groups' fields are read through pointers of their own: every
    // byte written could otherwise be any of them, read again for each
    // group.
    const time_value* at = groups.at.data();
    const std::uint64_t* word = groups.word.data();
    const std::uint32_t* order = groups.order.empty() ? nullptr : groups.order.data();
    const std::uint8_t* instead = value_instead ? value_instead->data() : nullptr;
    const std::size_t instead_bytes = value_instead ? value_instead->size() : 0;
    // A time takes at most 20 bytes, which each group's room holds: they
    // are copied whole, the pointer moved by the time's bytes.
    std::uint8_t time[20] = {};
    std::size_t time_bytes = 0;
    const auto set_time = [&](const time_value& t) {
        std::uint8_t* end = put_varint(time, static_cast<std::uint64_t>(t.first));
        end = put_varint(end, static_cast<std::uint64_t>(t.second));
        time_bytes = static_cast<std::size_t>(end - time);
    };
    const auto put_group = [&](std::size_t g) {
        std::memcpy(p, time, sizeof time);
        p += time_bytes;
        if (value_instead) {
            if (instead_bytes != 0) std::memcpy(p, instead, instead_bytes);
            p += instead_bytes;
        } else if (keyed) {
            p = put_u64(p, word[g]);
        }
        const std::size_t state = order == nullptr ? g : order[g];
        p = put_coded_partial<code, integer>(p, states[state - base]);
    };
    if (from < to && at[from] == at[to - 1]) {
        // Groups come in order of time first: the first and the last of
        // the same time (as without time buckets) have every group between
        // at it, whose times are then not read.
        set_time(at[from]);
        for (std::size_t g = from; g < to; ++g) put_group(g);
        return p;
    }
    std::optional<time_value> last;
    for (std::size_t g = from; g < to; ++g) {
        if (!last || at[g] != *last) {
            last = at[g];
            set_time(*last);
        }
        put_group(g);
    }
    return p;
}

using groups_put = std::uint8_t* (*)(std::uint8_t*, const word_groups&, std::size_t, std::size_t, bool,
                                     const fold_state*, std::size_t,
                                     std::optional<std::span<const std::uint8_t>>) noexcept;

template <bool integer>
groups_put coded_groups(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return put_groups<0, integer>;
    case 1: return put_groups<1, integer>;
    case 2: return put_groups<2, integer>;
    case 3: return put_groups<3, integer>;
    case 8: return put_groups<8, integer>;
    default: return put_groups<9, integer>;
    }
}

} // namespace folding

namespace folding {

// The rows sorted by band of their groups (bands in order, each band's
// rows in row order), with the columns the outputs fold and, with `timed`,
// the rows' times.
// The rows of one run put into their bands (`next`: each band's next row),
// `count` columns and the times fixed: a row of width known here is
// written without the width, the columns' places and the band's place
// read again after every word written.
// How a banded row holds its group and time (banded_rows).
enum class band_layout : std::uint8_t { untimed, wide, packed };

// With the packed layout, false once a row's time does not fit it (its
// seconds before `first_second` or 2^24 past it, its nanoseconds 2^30 or
// more); the rows are then banded again in the wide layout.
template <std::size_t count, band_layout layout>
bool band_run(const shard_run& run, const std::uint32_t* group_of, std::span<const std::size_t> columns,
              std::int64_t first_second, std::uint64_t** next)
{
    constexpr std::size_t width = 1 + count + (layout == band_layout::wide ? 2 : 0);
    const shard_columns& shard = *run.shard;
    const std::uint8_t* values[count];
    for (std::size_t c = 0; c < count; ++c) values[c] = shard.columns[columns[c]].values.data();
    const std::int64_t* seconds = shard.seconds.data();
    const std::int64_t* nanoseconds = shard.nanoseconds.data();
    // The bits of every row's fields that lie past their room, checked
    // once at the end rather than at every row.
    std::uint64_t outside = 0;
    // The place a row some rows ahead goes to is fetched early: the
    // thousand bands' places are far apart, each row's a cache miss.
    constexpr std::size_t ahead = 16;
    const std::uint32_t* const groups_end = group_of + (run.last - run.first);
    for (std::size_t i = run.first; i < run.last; ++i) {
        if (group_of + ahead < groups_end) __builtin_prefetch(next[group_of[ahead] >> band_bits], 1);
        const std::uint32_t g = *group_of++;
        std::uint64_t* row = next[g >> band_bits];
        next[g >> band_bits] = row + width;
        if constexpr (layout == band_layout::packed) {
            const std::uint64_t s = static_cast<std::uint64_t>(seconds[i]) - static_cast<std::uint64_t>(first_second);
            const auto ns = static_cast<std::uint64_t>(nanoseconds[i]);
            outside |= (s >> packed_s_bits) | (ns >> packed_ns_bits);
            row[0] = (s << packed_s_shift) | (ns << packed_ns_shift) | (g & band_mask);
        } else {
            row[0] = g;
        }
        for (std::size_t c = 0; c < count; ++c) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, values[c] + i * 8, 8);
            if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
            row[1 + c] = bits;
        }
        if constexpr (layout == band_layout::wide) {
            row[width - 2] = static_cast<std::uint64_t>(seconds[i]);
            row[width - 1] = static_cast<std::uint64_t>(nanoseconds[i]);
        }
    }
    return outside == 0;
}

// The same for any number of columns.
void band_run_any(const shard_run& run, const std::uint32_t* group_of, std::span<const std::size_t> columns, bool timed,
                  std::size_t width, std::uint64_t** next)
{
    std::vector<const std::uint8_t*> values;
    for (const std::size_t c : columns) values.push_back(run.shard->columns[c].values.data());
    for (std::size_t i = run.first; i < run.last; ++i) {
        const std::uint32_t g = *group_of++;
        std::uint64_t* row = next[g >> band_bits];
        next[g >> band_bits] = row + width;
        row[0] = g;
        for (std::size_t c = 0; c < values.size(); ++c) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, values[c] + i * 8, 8);
            if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
            row[1 + c] = bits;
        }
        if (timed) {
            row[width - 2] = static_cast<std::uint64_t>(run.shard->seconds[i]);
            row[width - 1] = static_cast<std::uint64_t>(run.shard->nanoseconds[i]);
        }
    }
}

using run_banding = bool (*)(const shard_run&, const std::uint32_t*, std::span<const std::size_t>, std::int64_t,
                             std::uint64_t**);

template <band_layout layout>
run_banding banding_of(std::size_t columns) noexcept
{
    switch (columns) {
    case 1: return band_run<1, layout>;
    case 2: return band_run<2, layout>;
    case 3: return band_run<3, layout>;
    default: return nullptr;
    }
}

run_banding banding_of(band_layout layout, std::size_t columns) noexcept
{
    switch (layout) {
    case band_layout::untimed: return banding_of<band_layout::untimed>(columns);
    case band_layout::wide: return banding_of<band_layout::wide>(columns);
    default: return banding_of<band_layout::packed>(columns);
    }
}

void band_rows(std::span<const shard_run> runs, std::span<const std::uint32_t> group_of, std::size_t groups,
               std::span<const std::size_t> columns, bool timed, banded_rows& out, std::size_t parts)
{
    const std::size_t bands = (groups >> band_bits) + 1;
    // Slices of rows sorted at once: each slice counts its rows of each
    // band, and writes them after those of the slices before it, so that
    // a band's rows stay in row order.
    parts = std::max<std::size_t>(1, std::min(parts, group_of.size() / 65536));
    const row_slices slices = slice_rows(runs, group_of.size(), parts);
    std::vector<std::vector<std::size_t>> counts(parts, std::vector<std::size_t>(bands, 0));
    run_parts(parts, [&](std::size_t p) {
        std::size_t* c = counts[p].data();
        for (std::size_t r = slices.first[p]; r < slices.first[p + 1]; ++r) ++c[group_of[r] >> band_bits];
    });
    // Times are packed with the groups from the runs' earliest first
    // second (each shard's rows lie in time order); a time that does not
    // fit leaves the rows to the wide layout.
    out.first_second = std::numeric_limits<std::int64_t>::max();
    for (const shard_run& run : runs)
        if (run.first < run.last) out.first_second = std::min(out.first_second, run.shard->seconds[run.first]);
    band_layout layout = !timed                                                       ? band_layout::untimed
                         : banding_of(band_layout::packed, columns.size()) != nullptr ? band_layout::packed
                                                                                      : band_layout::wide;
    for (;;) {
        out.packed = layout == band_layout::packed;
        out.width = 1 + columns.size() + (layout == band_layout::wide ? 2 : 0);
        out.words.resize(group_of.size() * out.width);
        out.at.assign(bands + 1, 0);
        std::vector<std::vector<std::uint64_t*>> next(parts, std::vector<std::uint64_t*>(bands));
        std::size_t at = 0;
        for (std::size_t b = 0; b < bands; ++b) {
            out.at[b] = at;
            for (std::size_t p = 0; p < parts; ++p) {
                next[p][b] = out.words.data() + at * out.width;
                at += counts[p][b];
            }
        }
        out.at[bands] = at;
        const run_banding fixed = banding_of(layout, columns.size());
        std::vector<char> fits(parts, 1);
        run_parts(parts, [&](std::size_t p) {
            std::size_t r = slices.first[p];
            for (const shard_run& run : slices.runs[p]) {
                if (fixed != nullptr) {
                    if (!fixed(run, group_of.data() + r, columns, out.first_second, next[p].data())) {
                        fits[p] = 0;
                        return;
                    }
                } else {
                    band_run_any(run, group_of.data() + r, columns, timed, out.width, next[p].data());
                }
                r += run.last - run.first;
            }
        });
        if (std::find(fits.begin(), fits.end(), 0) == fits.end()) return;
        layout = band_layout::wide;
    }
}

} // namespace folding

namespace folding {

// The columns the outputs fold, each once, and each output's word in a
// banded row; whether a row's time goes with it (an output keeps a row's
// time).
struct band_plan {
    std::vector<std::size_t> columns;
    std::vector<std::size_t> column_of;
    bool timed = false;
};

band_plan plan_bands(std::span<const folded_output> outputs)
{
    band_plan plan;
    for (const folded_output& o : outputs) {
        auto found = std::find(plan.columns.begin(), plan.columns.end(), o.position);
        if (found == plan.columns.end()) found = plan.columns.insert(plan.columns.end(), o.position);
        plan.column_of.push_back(1 + static_cast<std::size_t>(found - plan.columns.begin()));
    }
    plan.timed = std::any_of(outputs.begin(), outputs.end(), [](const folded_output& o) { return o.code <= 3; });
    return plan;
}

// The bytes a group of an output takes at most: a time (two varints), the
// value, a partial result of 33 bytes.
std::size_t most_group_bytes(std::uint8_t kind, std::optional<std::span<const std::uint8_t>> value_instead) noexcept
{
    const std::size_t value_bytes = value_instead ? value_instead->size() : kind == 0 ? 0 : 8;
    return 20 + value_bytes + 34;
}

// Each output's fold over rows banded as `banded` lays them out.
std::vector<band_fold> band_folds(std::span<const folded_output> outputs, const banded_rows& banded)
{
    std::vector<band_fold> folds;
    for (const folded_output& o : outputs) folds.push_back(band_of(o, banded.packed));
    return folds;
}

groups_put put_of(const folded_output& o) noexcept
{
    return o.type != column_type::double_value ? coded_groups<true>(o.code) : coded_groups<false>(o.code);
}

} // namespace folding

bool folds_by_band(std::span<const std::uint32_t> group_of, std::size_t groups) noexcept
{
    return groups > (std::size_t{1} << 16) && !folding::clustered(group_of);
}

void fold_outputs(std::span<const shard_run> runs, std::span<const std::uint32_t> group_of,
                  std::span<const folded_output> outputs, std::size_t groups, fold_room::scratch& room)
{
    std::vector<fold_state>& states = room.states;
    banded_rows* banded = &room.banded;
    states.assign(groups * outputs.size(), fold_state{});
    if (!folds_by_band(group_of, groups)) {
        // One pass an output: a pass with the fold's code and the column's
        // type fixed, rather than one that chooses them for every row and
        // output.
        // Each pass writes its own output's states: over many rows the
        // passes run side by side (answer_parts.hpp), as a node folds a
        // large read on several cores.
        const bool clustered = folding::clustered(group_of);
        const auto fold_output = [&](std::size_t k) {
            const folding::slice_fold fold = folding::fold_of(outputs[k], clustered);
            std::size_t r = 0;
            for (const shard_run& run : runs) {
                fold(*run.shard, run.first, run.last - run.first, group_of.data() + r, outputs[k].position,
                     states.data() + k * groups);
                r += run.last - run.first;
            }
        };
        constexpr std::size_t side_by_side_rows = std::size_t{1} << 18;
        const std::size_t parts = group_of.size() >= side_by_side_rows ? std::min(outputs.size(), answer_threads()) : 1;
        run_parts(parts, [&](std::size_t p) {
            for (std::size_t k = p; k < outputs.size(); k += parts) fold_output(k);
        });
        return;
    }
    // Many groups, their rows scattered: a pass an output over all rows
    // would miss the cache at every row. The rows are first sorted by band
    // of groups, with their values, then folded band by band, whose states
    // stay in the cache.
    const folding::band_plan plan = folding::plan_bands(outputs);
    folding::band_rows(runs, group_of, groups, plan.columns, plan.timed, *banded, 1);
    const std::vector<folding::band_fold> folds = folding::band_folds(outputs, *banded);
    for (std::size_t b = 0; b + 1 < banded->at.size(); ++b) {
        const std::uint64_t* rows = banded->words.data() + banded->at[b] * banded->width;
        const std::size_t n = banded->at[b + 1] - banded->at[b];
        for (std::size_t k = 0; k < outputs.size(); ++k)
            folds[k](rows, n, banded->width, plan.column_of[k], states.data() + k * groups + (b << folding::band_bits),
                     banded->first_second);
    }
}

std::shared_ptr<output_room::rooms> output_room::take(std::size_t n)
{
    rooms taken;
    {
        const std::lock_guard guard{shelf_->lock};
        taken.swap(shelf_->kept);
    }
    taken.resize(n);
    for (byte_room& r : taken) r.size = 0;
    // The rooms go back to the shelf when the answer lets them go, unless
    // the shelf holds larger ones by then, or has gone with its node.
    const auto give_back = [home = std::weak_ptr<shelf>{shelf_}](rooms* done) {
        const auto held = [](const rooms& r) {
            std::size_t bytes = 0;
            for (const byte_room& b : r) bytes += b.capacity;
            return bytes;
        };
        if (const std::shared_ptr<shelf> s = home.lock()) {
            const std::lock_guard guard{s->lock};
            if (held(*done) > held(s->kept)) s->kept.swap(*done);
        }
        delete done;
    };
    return std::shared_ptr<rooms>{new rooms(std::move(taken)), give_back};
}

std::size_t band_parts(std::size_t groups) noexcept
{
    const std::size_t bands = (groups + (std::size_t{1} << folding::band_bits) - 1) >> folding::band_bits;
    return std::max<std::size_t>(1, std::min(answer_threads(), bands / 16));
}

void fold_and_write_bands(std::span<const shard_run> runs, const word_groups& groups, std::uint8_t kind,
                          std::span<const folded_output> outputs,
                          std::optional<std::span<const std::uint8_t>> value_instead, fold_room::scratch& room,
                          std::span<byte_room> out)
{
    constexpr std::size_t band = std::size_t{1} << folding::band_bits;
    const std::size_t count = groups.at.size();
    const std::size_t parts = outputs.empty() ? 1 : std::max<std::size_t>(1, out.size() / outputs.size());
    const folding::band_plan plan = folding::plan_bands(outputs);
    banded_rows& banded = room.banded;
    folding::band_rows(runs, groups.group_of, count, plan.columns, plan.timed, banded, parts);
    const std::vector<folding::band_fold> folds = folding::band_folds(outputs, banded);
    std::vector<folding::groups_put> puts;
    for (const folded_output& o : outputs) puts.push_back(folding::put_of(o));
    const std::size_t most = folding::most_group_bytes(kind, value_instead);
    // Part p folds and writes the bands [p * bands / parts, (p + 1) * bands
    // / parts), its groups of output k into out[p * outputs + k]: the
    // answer sends an output's parts one after the other.
    const std::size_t bands = (count + band - 1) / band;
    std::vector<std::size_t> first_band(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) first_band[p] = p * bands / parts;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t from = std::min(count, first_band[p] * band), to = std::min(count, first_band[p + 1] * band);
        for (std::size_t k = 0; k < outputs.size(); ++k) out[p * outputs.size() + k].make((to - from) * most);
    }
    // One band's states of every output, output k's at k * band: made anew
    // for each band in the cache, where they are folded and written.
    std::vector<std::vector<fold_state>> part_states(parts);
    part_states[0].swap(room.states);
    for (std::vector<fold_state>& states : part_states) states.resize(outputs.size() * band);
    run_parts(parts, [&](std::size_t p) {
        std::vector<fold_state>& states = part_states[p];
        for (std::size_t b = first_band[p]; b < first_band[p + 1]; ++b) {
            const std::size_t from = b * band;
            const std::size_t n = std::min(band, count - from);
            std::fill(states.begin(), states.end(), fold_state{});
            const std::uint64_t* rows = banded.words.data() + banded.at[b] * banded.width;
            const std::size_t band_rows = banded.at[b + 1] - banded.at[b];
            for (std::size_t k = 0; k < outputs.size(); ++k)
                folds[k](rows, band_rows, banded.width, plan.column_of[k], states.data() + k * band,
                         banded.first_second);
            for (std::size_t k = 0; k < outputs.size(); ++k) {
                byte_room& bytes = out[p * outputs.size() + k];
                const std::uint8_t* end = puts[k](bytes.data.get() + bytes.size, groups, from, from + n, kind != 0,
                                                  states.data() + k * band, from, value_instead);
                bytes.size = static_cast<std::size_t>(end - bytes.data.get());
            }
        }
    });
    room.states.swap(part_states[0]);
}

void write_folded_groups(body_writer& w, const word_groups& groups, std::uint8_t kind, const folded_output& o,
                         const fold_state* states, std::optional<std::span<const std::uint8_t>> value_instead)
{
    // The room is made a slice of groups at a time.
    const std::size_t most = folding::most_group_bytes(kind, value_instead);
    constexpr std::size_t slice = 4096;
    const std::size_t count = groups.at.size();
    const folding::groups_put put = folding::put_of(o);
    for (std::size_t from = 0; from < count; from += slice) {
        const std::size_t n = std::min(slice, count - from);
        const std::size_t begin = w.bytes.size();
        w.bytes.resize(begin + n * most);
        std::uint8_t* p = w.bytes.data() + begin;
        p = put(p, groups, from, from + n, kind != 0, states, 0, value_instead);
        w.bytes.resize(static_cast<std::size_t>(p - w.bytes.data()));
    }
}

void write_folded_rooms(const word_groups& groups, std::uint8_t kind, std::span<const folded_output> outputs,
                        const fold_state* states, std::optional<std::span<const std::uint8_t>> value_instead,
                        std::span<byte_room> out)
{
    const std::size_t most = folding::most_group_bytes(kind, value_instead);
    const std::size_t count = groups.at.size();
    const std::size_t parts = std::min(outputs.size(), answer_threads());
    run_parts(parts, [&](std::size_t p) {
        for (std::size_t k = p; k < outputs.size(); k += parts) {
            byte_room& bytes = out[k];
            bytes.make(count * most);
            const std::uint8_t* end = folding::put_of(outputs[k])(bytes.data.get(), groups, 0, count, kind != 0,
                                                                  states + k * count, 0, value_instead);
            bytes.size = static_cast<std::size_t>(end - bytes.data.get());
        }
    });
}

void write_folded_partial(body_writer& w, const folded_output& o, const fold_state& s)
{
    const std::size_t begin = w.bytes.size();
    w.bytes.resize(begin + 34);
    const std::uint8_t* end = folding::put_partial(w.bytes.data() + begin, o, s);
    w.bytes.resize(static_cast<std::size_t>(end - w.bytes.data()));
}

} // namespace zdr::test::node
