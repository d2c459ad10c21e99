// Timestamp order of a batch push.
//
// Rows are cut into shards by their timestamps; a caller may hand them over
// in any order. sort_batch_by_timestamp leaves a batch whose tables are all
// in order alone (one scan, nothing allocated); otherwise it builds a copy in
// which every table out of order has its rows stably sorted by (tv_sec,
// tv_nsec), every column reordered the same way. Tables in order are copied
// as records only and keep pointing at the caller's arrays. The caller's
// memory is never written; blob and string bytes are not copied (the copy's
// pairs point into the caller's bytes, which must outlive the push).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zdr/zdr_api.h"

namespace zdr::client {

class sorted_batch_copy {
public:
    // Sizes every array for the tables flagged out of order.
    void allocate(std::span<const zdr_exp_batch_push_table_t> tables, const std::vector<bool>& in_order);
    // Copies the records and reorders the rows of the tables out of order.
    void sort_rows(std::span<const zdr_exp_batch_push_table_t> tables, const std::vector<bool>& in_order);

    [[nodiscard]] std::span<const zdr_exp_batch_push_table_t> tables() const noexcept { return tables_; }

private:
    // Appends column values in permutation order to the array of the type
    // and points `destination` at them.
    void gather_column(std::span<const std::uint64_t> permutation, const zdr_exp_batch_push_column_t& source,
                       zdr_exp_batch_push_column_t& destination);

    struct pair16 {
        const void* pointer;
        std::uint64_t size;
    };
    static_assert(sizeof(pair16) == 16);

    std::vector<zdr_exp_batch_push_table_t> tables_;
    std::vector<zdr_exp_batch_push_column_t> columns_;
    std::vector<pair16> blobs_;
    std::vector<pair16> strings_;
    std::vector<double> doubles_;
    std::vector<zdr_timespec_t> timestamps_;
    std::vector<std::int64_t> int64s_;
};

// Whether the rows of a table are in timestamp order (equal timestamps are;
// a table without timestamps or with fewer than two rows is).
[[nodiscard]] bool rows_in_order(const zdr_exp_batch_push_table_t& table) noexcept;

// Nothing when every table is in order, else the sorted copy, whose tables
// replace the caller's for the rest of the push. `known_in_order`, when
// given, is each table's rows_in_order, found beforehand.
[[nodiscard]] std::optional<sorted_batch_copy>
sort_batch_by_timestamp(std::span<const zdr_exp_batch_push_table_t> tables,
                        const std::vector<bool>* known_in_order = nullptr);

} // namespace zdr::client
