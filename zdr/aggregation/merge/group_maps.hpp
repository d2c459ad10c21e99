// The groups of one aggregation in a node's partial results, and their merge
// across replies.
//
// Six ordered maps by key kind, every key starting with the time bucket
// (the null timestamp sorts first):
//   0 bucket alone
//   1 bucket, string (a view; the empty string sorts first)
//   2 bucket, double (every NaN before every number, all NaNs one group,
//     -0.0 and +0.0 one group)
//   3 bucket, int64
//   4 bucket, timestamp
//   5 bucket, packed group key (a pointer to a block whose first 32-bit
//     little-endian word is its size, itself included; null: no values),
//     blocks ordered as byte strings, size word included
// String and packed keys own no bytes: they point into storage that outlives
// every merge of the table's results.
#pragma once

#include <cstdint>
#include <map>
#include <variant>

#include "zdr/aggregation/merge/combine.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::query {

struct string_group_key {
    zdr::timespec bucket{};
    const std::uint8_t* begin = nullptr; // null: the empty string
    const std::uint8_t* end = nullptr;
};

struct double_group_key {
    zdr::timespec bucket{};
    double value = 0.0;
};

struct int64_group_key {
    zdr::timespec bucket{};
    std::int64_t value = 0;
};

struct timestamp_group_key {
    zdr::timespec bucket{};
    zdr::timespec value{};
};

struct packed_group_key_ref {
    zdr::timespec bucket{};
    const std::uint8_t* block = nullptr; // null: a key without values
};

struct group_key_less_bucket {
    bool operator()(const zdr::timespec& a, const zdr::timespec& b) const noexcept { return a < b; }
};

struct group_key_less_string {
    bool operator()(const string_group_key& a, const string_group_key& b) const noexcept;
};

struct group_key_less_double {
    bool operator()(const double_group_key& a, const double_group_key& b) const noexcept;
};

struct group_key_less_int64 {
    bool operator()(const int64_group_key& a, const int64_group_key& b) const noexcept
    {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        return a.value < b.value;
    }
};

struct group_key_less_timestamp {
    bool operator()(const timestamp_group_key& a, const timestamp_group_key& b) const noexcept
    {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        return a.value < b.value;
    }
};

struct group_key_less_blob {
    bool operator()(const packed_group_key_ref& a, const packed_group_key_ref& b) const noexcept;
};

template <typename Key, typename Less>
using group_map = std::map<Key, aggregation::partial_result, Less>;

using bucket_group_map = group_map<zdr::timespec, group_key_less_bucket>;
using string_group_map = group_map<string_group_key, group_key_less_string>;
using double_group_map = group_map<double_group_key, group_key_less_double>;
using int64_group_map = group_map<int64_group_key, group_key_less_int64>;
using timestamp_group_map = group_map<timestamp_group_key, group_key_less_timestamp>;
using packed_group_map = group_map<packed_group_key_ref, group_key_less_blob>;

// The index is the key kind; a default variant holds an empty map of kind 0.
using group_map_variant = std::variant<bucket_group_map, string_group_map, double_group_map, int64_group_map,
                                       timestamp_group_map, packed_group_map>;

} // namespace zdr::query

namespace zdr::aggregation {

// Merges every group of `source` into `destination` in one forward pass over
// both maps: a group in both gets merge_state(code, destination's state,
// source's state) under the destination's key, a group only in the source
// is inserted with a copy of its state. The source is left as it was (the
// caller clears it). A source of another key kind throws
// std::bad_variant_access before anything changes.
void merge_group_maps(const query::aggregation_kernel_tag& code, query::group_map_variant& destination,
                      const query::group_map_variant& source);

// On a map of key kind 0 with two or more groups: folds the states in time
// order (merge_state(code, accumulated, next), starting from the empty state)
// into one group keyed by the null timestamp. Other key kinds, and maps of
// fewer than two groups, are left unchanged.
void fold_time_groups(const query::aggregation_kernel_tag& code, query::group_map_variant& groups);

} // namespace zdr::aggregation
