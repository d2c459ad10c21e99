// The chunks of a ranged read's replies copied out of the reply bytes for a
// read that lays its rows out once every reply is in.
//
// The copies are as large as the read (a million rows of three columns are
// some 30 MB) and die with the read. In heap blocks each read would fault
// and clear those pages afresh on the threads that receive the replies,
// which then decode slower than they receive; in result-column memory they
// reuse the pages an earlier read left.
//
// Same content and checks as query::read_bulk_chunks (chunks stably sorted
// by base, of two columns with one index the first kept), and the value
// kinds in the same order as query::bulk_column_values: 0 byte strings,
// 1 doubles, 2 int64 values (symbol codes too), 3 timestamps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

using kept_column_values = std::variant<std::vector<std::string>, column_vector<double>, column_vector<std::int64_t>,
                                        column_vector<zdr::timespec>>;

// A chunk's fixed-width value arrays go back to a bounded process-wide bin
// when it is destroyed, and the next read's chunks take their arrays from
// there: the pages are already there, whatever other large memory (a push)
// came and went between the two reads. Arrays of under 64 KiB are not kept,
// at most 256 MiB are, and an array not taken again within 10 seconds is
// freed at the next take or give-back.
struct kept_chunk {
    kept_chunk() = default;
    kept_chunk(kept_chunk&&) noexcept = default;
    kept_chunk& operator=(kept_chunk&&) noexcept = default;
    ~kept_chunk();

    std::int64_t base_ms = 0;
    column_vector<std::int64_t> offsets_ns; // one per row
    std::vector<std::pair<std::uint64_t, kept_column_values>> columns;

    [[nodiscard]] zdr::timespec row_time(std::size_t row) const noexcept;
    [[nodiscard]] const kept_column_values* find(std::uint64_t index) const noexcept;
};

[[nodiscard]] serialization::error_code read_kept_chunks(serialization::input_span& in, std::vector<kept_chunk>& out);

// What the bin holds right now (for tests and logs).
[[nodiscard]] std::size_t kept_chunk_bin_bytes() noexcept;

} // namespace zdr::query
