#include "zdr/aggregation/state/partial_result.hpp"

#include <cstring>
#include <string_view>

namespace zdr::aggregation {

shared_bytes make_shared_bytes(const void* p, std::size_t n)
{
    shared_bytes b = zdr::make_shared_buffer();
    if (n != 0) b->append(p, n);
    return b;
}

shared_bytes make_shared_bytes(std::string_view text) { return make_shared_bytes(text.data(), text.size()); }

std::size_t value_key_hash::operator()(const shared_bytes& b) const noexcept
{
    if (!b) return 0x5bd1e995u;
    // FNV-1a over the bytes.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t c : b->span()) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(h);
}

std::uint64_t tdigest_total_weight(const tdigest_state& t) noexcept
{
    std::uint64_t total = 0;
    for (const centroid& c : t.centroids) total += c.weight;
    return total;
}

bool partial_result_is_data_point(const partial_result& r) noexcept
{
    const std::size_t i = r.index();
    return i >= alt::blob_point && i <= alt::symbol_point;
}

bool same_data_point(const partial_result& a, const partial_result& b) noexcept
{
    if (a.index() != b.index()) return false;
    switch (a.index()) {
    case alt::blob_point: return blob_values_equal(payload<3>(a).value, payload<3>(b).value);
    case alt::double_point: return payload<4>(a).value == payload<4>(b).value;
    case alt::int64_point: return payload<5>(a).value == payload<5>(b).value;
    case alt::timestamp_point: return payload<6>(a).value == payload<6>(b).value;
    case alt::string_point: return blob_values_equal(payload<7>(a).value, payload<7>(b).value);
    case alt::symbol_point: return blob_values_equal(payload<8>(a).value, payload<8>(b).value);
    default: return false;
    }
}

bool partial_result_accepts(const partial_result& r, zdr::aggregation_type t) noexcept
{
    using at = zdr::aggregation_type;
    const auto is = [t](std::initializer_list<at> kinds) {
        for (at k : kinds)
            if (k == t) return true;
        return false;
    };
    switch (r.index()) {
    case alt::empty:
    case alt::count:
    case alt::invalid:
    case alt::count_bytes:
    case alt::count_bytes_other:
    case alt::count_symbol:
    case alt::count_timestamp: return true;
    case alt::blob_point:
    case alt::double_point:
    case alt::int64_point:
    case alt::timestamp_point:
    case alt::string_point:
    case alt::symbol_point:
        return is({at::first, at::last, at::min, at::max, at::abs_min, at::abs_max, at::none, at::first_timestamp,
                   at::last_timestamp, at::min_timestamp, at::max_timestamp, at::abs_min_timestamp,
                   at::abs_max_timestamp});
    case alt::count_double:
        return is({at::arithmetic_mean, at::harmonic_mean, at::quadratic_mean, at::sum, at::sum_of_squares, at::product,
                   at::sum_of_abs});
    case alt::count_double_int64:
        return is({at::arithmetic_mean, at::quadratic_mean, at::sum, at::sum_of_squares, at::product, at::sum_of_abs});
    case alt::adjacent_bytes:
    case alt::adjacent_double:
    case alt::adjacent_int64:
    case alt::adjacent_timestamp: return t == at::adjacent_count;
    case alt::abs_changes_double:
    case alt::abs_changes_int64: return t == at::sum_of_abs_changes;
    case alt::geometric_mean: return t == at::geometric_mean;
    case alt::spread_double:
    case alt::spread_int64: return t == at::spread;
    case alt::variance:
        return is({at::sample_variance, at::sample_stddev, at::population_variance, at::population_stddev});
    case alt::skewness: return t == at::skewness;
    case alt::kurtosis: return t == at::kurtosis;
    case alt::counts_bytes:
    case alt::counts_double:
    case alt::counts_int64:
    case alt::counts_timestamp: return is({at::distinct_count, at::median, at::histogram});
    case alt::array_double:
    case alt::array_int64:
    case alt::array_timestamp:
    case alt::array_bytes:
    case alt::array_strings:
    case alt::array_other: return t == at::array_accum;
    case alt::qdigest_int64:
    case alt::qdigest_double: return is({at::approximate_median, at::qdigest});
    case alt::tdigest: return t == at::tdigest;
    default: return false;
    }
}

namespace {

struct value_count_visitor {
    std::int64_t operator()(const empty_state&) const noexcept { return 0; }
    std::int64_t operator()(const invalid_state&) const noexcept { return 0; }
    std::int64_t operator()(const count_state& s) const noexcept { return s.count; }
    template <typename T>
    std::int64_t operator()(const data_point<T>& s) const noexcept
    {
        return s.count;
    }
    template <typename T>
    std::int64_t operator()(const count_value<T>& s) const noexcept
    {
        return s.count;
    }
    std::int64_t operator()(const count_double_int64& s) const noexcept { return s.count; }
    template <typename T>
    std::int64_t operator()(const adjacent_count_record<T>& s) const noexcept
    {
        return s.count;
    }
    template <typename T>
    std::int64_t operator()(const abs_changes_record<T>& s) const noexcept
    {
        return s.count;
    }
    std::int64_t operator()(const geometric_mean_state& s) const noexcept { return s.count; }
    template <typename T>
    std::int64_t operator()(const spread_record<T>& s) const noexcept
    {
        return s.count;
    }
    template <std::size_t N>
    std::int64_t operator()(const power_sums<N>& s) const noexcept
    {
        return s.count;
    }
    template <typename K>
    std::int64_t operator()(const value_counts<K>& m) const noexcept
    {
        return value_counts_total(m);
    }
    template <typename T>
    std::int64_t operator()(const array_state<T>& s) const noexcept
    {
        return s.values ? static_cast<std::int64_t>(s.values->size()) : 0;
    }
    template <typename T>
    std::int64_t operator()(const qdigest<T>& d) const noexcept
    {
        return static_cast<std::int64_t>(d.counter);
    }
    std::int64_t operator()(const tdigest_state& t) const noexcept
    {
        return static_cast<std::int64_t>(tdigest_total_weight(t));
    }
};

} // namespace

std::int64_t partial_result_value_count(const partial_result& r) noexcept
{
    if (r.valueless_by_exception()) return 0;
    return std::visit(value_count_visitor{}, r.as_variant());
}

zdr::timespec partial_result_timestamp(const partial_result& r) noexcept
{
    const std::size_t i = r.index();
    if (i >= alt::blob_point && i <= alt::symbol_point)
        return std::visit(
            [](const auto& s) -> zdr::timespec {
                if constexpr (requires {
                                  s.timestamp;
                                  s.value;
                                  s.count;
                              })
                    return s.timestamp;
                else
                    return zdr::null_timespec;
            },
            r.as_variant());
    if (i >= alt::array_double && i <= alt::array_other)
        return std::visit(
            [](const auto& s) -> zdr::timespec {
                if constexpr (requires {
                                  s.timestamp;
                                  s.values;
                              })
                    return s.timestamp;
                else
                    return zdr::null_timespec;
            },
            r.as_variant());
    return zdr::null_timespec;
}

} // namespace zdr::aggregation
