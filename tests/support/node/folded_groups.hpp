// The one-pass answer of the aggregated table read when the GROUP BY value
// is at most one number (no GROUP BY column, one double column, or one
// int64 or symbol column): each row is given its group number by one
// look-up, then each output folds its column over the group numbers into
// one state per group, and the groups are written in answer order.
//
// The outputs folded are first (0), last (1), min (2), max (3),
// arithmetic_mean (4), count (8) and sum (9) over a double, int64 or symbol
// column; the states give the partial results write_partial gives over
// each group's rows (ops_select_aggregates.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/conditions.hpp"
#include "tests/support/node/table_rows.hpp"

namespace zdr::test::node {

// A run of consecutive rows of one shard: [first, last).
struct shard_run {
    const shard_columns* shard;
    std::size_t first;
    std::size_t last;
};

// The rows of some runs cut into slices of about equal rows, each a list of
// runs, in row order; `first[p]` is slice p's first row (counted over all
// the runs' rows) and first[slices] the rows' count.
struct row_slices {
    std::vector<std::vector<shard_run>> runs;
    std::vector<std::size_t> first;
};

// `parts` slices (at least one) of the `rows` rows of `runs`.
[[nodiscard]] row_slices slice_rows(std::span<const shard_run> runs, std::size_t rows, std::size_t parts);

// One folded output: its code (0 to 4, 8 or 9), its column's type and its
// column's layout position.
struct folded_output {
    std::uint8_t code = 0;
    std::uint8_t type = 0;
    std::size_t position = 0;
};

// The bucket [start, end) of a row's time.
using bucket_finder = std::function<std::pair<time_value, time_value>(const time_value&)>;

// How rows fall into groups: the group-map kind (0 no GROUP BY column, 2 a
// double one, 3 an int64 or symbol one) and the column's layout position;
// the bucket of a row's time, or without time buckets (`bucket` empty)
// `first_begin` for every row.
struct word_grouping {
    std::uint8_t kind = 0;
    std::size_t key = 0;
    bucket_finder bucket;
    time_value first_begin{0, 0};
};

// The memory group_by_word works in, kept with its answer from answer to
// answer (fold_room): each group's bucket and word in the order groups
// first come, the table of dense keys, and the groups' answer places.
struct word_scratch {
    struct sort_key {
        std::uint32_t bucket;
        std::uint32_t group;
        std::uint64_t bytes;
    };
    std::vector<std::uint32_t> bucket;
    std::vector<std::uint64_t> word;
    std::vector<std::uint32_t> table;
    std::vector<sort_key> keys;
    std::vector<sort_key> other;
    std::vector<std::uint32_t> rank;
    std::vector<std::vector<std::uint8_t>> marks;
};

// The groups in answer order (by bucket, then by the GROUP BY value's wire
// bytes, little-endian, compared from the lowest), and each row's group in
// the order the runs give the rows: its place in the answer, or with
// `order` not empty a number whose place is given there (order[place] is
// the number).
struct word_groups {
    std::vector<time_value> at;
    // The GROUP BY value as the word whose eight little-endian bytes the
    // wire carries (a double's -0.0 as 0.0, every NaN as the quiet NaN);
    // 0 without a GROUP BY column.
    std::vector<std::uint64_t> word;
    std::vector<std::uint32_t> group_of;
    std::vector<std::uint32_t> order;
    word_scratch scratch;
};

// Fills `out` (its memory reused).
void group_by_word(std::span<const shard_run> runs, const word_grouping& how, word_groups& out);

// One group's state of one output: the non-null values and a word (the
// int64 sum wrapping, or the chosen value's bits for first, last, min and
// max), then the double sum's bits for sums, or the chosen value's row time
// (seconds, nanoseconds).
struct fold_state {
    std::uint64_t values = 0;
    std::uint64_t word = 0;
    std::int64_t a = 0;
    std::int64_t b = 0;
};

// The rows as fold_outputs sorts them by band of groups, `width` words a
// row: the row's group, the values of the columns folded, and when an
// output keeps a row's time, its seconds and nanoseconds; `at` holds each
// band's first row, and the end.
//
// With `packed`, a row's time and group share its first word, the values
// following: the seconds past `first_second` (24 bits), the nanoseconds
// (30 bits) and the group's place in its band (the low bits). Rows of two
// values whose times all fit it take three words rather than five: two
// fifths fewer bytes for the band sort to write and the folds to read.
struct banded_rows {
    std::size_t width = 1;
    bool packed = false;
    std::int64_t first_second = 0;
    std::vector<std::size_t> at;
    std::vector<std::uint64_t> words;
};

// The memory of a node's folds, kept from answer to answer: a million
// groups' states and their rows written into fresh memory pay a page fault
// for every page, and their release gives the pages back to the system.
class fold_room {
public:
    struct scratch {
        word_groups words;
        std::vector<fold_state> states;
        banded_rows banded;
    };

    [[nodiscard]] scratch take()
    {
        const std::lock_guard guard{lock_};
        return std::exchange(kept_, {});
    }
    void give_back(scratch s)
    {
        const std::lock_guard guard{lock_};
        if (held(s) > held(kept_)) kept_ = std::move(s);
    }

private:
    static std::size_t held(const scratch& s) noexcept
    {
        std::size_t n =
            s.states.capacity() * sizeof(fold_state) + s.banded.words.capacity() * 8 + s.words.group_of.capacity() * 4;
        return n;
    }

    std::mutex lock_;
    scratch kept_;
};

// The states of `outputs` over the rows of `runs`, group by group:
// `room.states` is replaced by `groups` times the outputs' count, group g's
// state of output k at k * groups + g.
void fold_outputs(std::span<const shard_run> runs, std::span<const std::uint32_t> group_of,
                  std::span<const folded_output> outputs, std::size_t groups, fold_room::scratch& room);

// A run of bytes written in place, its memory not cleared first (a
// vector's resize fills all it adds).
struct byte_room {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    // Empty, with room for n bytes.
    void make(std::size_t n)
    {
        if (n > capacity) {
            data = std::make_unique_for_overwrite<std::uint8_t[]>(n);
            capacity = n;
        }
        size = 0;
    }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data.get(), size}; }
};

// The bytes of a folded answer's outputs, one byte_room an output, kept
// from answer to answer: the answer is sent from them where they lie, and
// they come back here once it has been sent (the last holder of the
// pointer lets it go), so that the next large answer is written into pages
// that are already the process's.
class output_room {
public:
    using rooms = std::vector<byte_room>;

    // `n` rooms (empty; the kept ones, or new ones when another answer
    // still holds them).
    [[nodiscard]] std::shared_ptr<rooms> take(std::size_t n);

private:
    struct shelf {
        std::mutex lock;
        rooms kept;
    };
    std::shared_ptr<shelf> shelf_ = std::make_shared<shelf>();
};

// Whether fold_outputs folds by band of groups: over more than 65536
// groups whose rows do not follow each other.
[[nodiscard]] bool folds_by_band(std::span<const std::uint32_t> group_of, std::size_t groups) noexcept;

// The parts a banded answer of `groups` groups is folded and written in at
// once (answer_parts.hpp): one for few bands.
[[nodiscard]] std::size_t band_parts(std::size_t groups) noexcept;

// The answer of `outputs` over groups numbered in answer order (`groups.order`
// empty) that fold by band, in out.size() / outputs.size() parts of
// consecutive bands run at once: out[p * outputs.size() + k] (made anew)
// receives part p's groups of output k (write_folded_groups's bytes), so
// that output k's bytes are those of its rooms of parts 0, 1, ... one
// after the other. Each band's groups are written as soon as the band is
// folded, while its states are in the cache; no state outlives its band.
void fold_and_write_bands(std::span<const shard_run> runs, const word_groups& groups, std::uint8_t kind,
                          std::span<const folded_output> outputs,
                          std::optional<std::span<const std::uint8_t>> value_instead, fold_room::scratch& room,
                          std::span<byte_room> out);

// Appends every group of one output: its key (the bucket as a time, then the
// GROUP BY value, or `value_instead` in its place) and its partial result
// (the state of group number g at states[g]).
void write_folded_groups(body_writer& w, const word_groups& groups, std::uint8_t kind, const folded_output& o,
                         const fold_state* states, std::optional<std::span<const std::uint8_t>> value_instead);

// Every group of each output, as write_folded_groups writes them, into
// out[k] (made anew) for output k (its states at states + k * groups),
// the outputs written side by side (answer_parts.hpp).
void write_folded_rooms(const word_groups& groups, std::uint8_t kind, std::span<const folded_output> outputs,
                        const fold_state* states, std::optional<std::span<const std::uint8_t>> value_instead,
                        std::span<byte_room> out);

// Appends one group's partial result of one output.
void write_folded_partial(body_writer& w, const folded_output& o, const fold_state& s);

} // namespace zdr::test::node
