// The result column's side of finalisation: final values as column cells.
#include "zdr/query_results/column/finalize_cell.hpp"

#include <type_traits>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

// A null pointer still gives a cell of the given type with zero bytes, not the null cell, so a
// missing buffer and an empty one come out alike. Otherwise the cell points into the shared
// buffer.
value_cell bytes_cell(const aggregation::shared_bytes& b, std::int32_t type) noexcept
{
    if (!b) return value_cell::of_bytes(nullptr, 0, type);
    return value_cell::of_bytes(b->data(), b->size(), type);
}

// Same rule for arrays: a null pointer becomes an array of zero elements that keeps its type
// number.
template <typename T>
value_cell array_cell(const zdr::shared_result_vector<T>& v, std::int32_t type) noexcept
{
    if (!v) return value_cell::of_array<T>(type, nullptr, 0);
    return value_cell::of_array<T>(type, v->data(), v->size());
}

} // namespace

value_cell make_value_cell(const aggregation::result_value& value) noexcept
{
    namespace va = aggregation::value_alt;
    switch (value.index()) {
    // The explicit type 4 is what tells a count from the plain int64 cell made for int64_value.
    case va::count: return value_cell::of_int64(static_cast<std::int64_t>(std::get<va::count>(value)), 4);
    case va::blob: return bytes_cell(std::get<va::blob>(value), 1);
    case va::double_value: return value_cell::of_double(std::get<va::double_value>(value));
    case va::int64_value: return value_cell::of_int64(std::get<va::int64_value>(value));
    case va::timestamp: return value_cell::of_timestamp(std::get<va::timestamp>(value));
    case va::string: return bytes_cell(std::get<va::string>(value), 5);
    // Both string alternatives end as type 5, so the cell no longer shows which one it came from.
    case va::symbol_string: return bytes_cell(std::get<va::symbol_string>(value), 5);
    case va::double_array: return array_cell(std::get<va::double_array>(value), 6);
    case va::int64_array: return array_cell(std::get<va::int64_array>(value), 7);
    case va::blob_array: return array_cell(std::get<va::blob_array>(value), 8);
    case va::timestamp_array: return array_cell(std::get<va::timestamp_array>(value), 9);
    case va::string_array: return array_cell(std::get<va::string_array>(value), 10);
    default: return value_cell::null();
    }
}

value_cell finalize_partial_result(aggregation::partial_result& state, std::uint8_t kind,
                                   aggregation::result_value& out)
{
    // Finishing into a local leaves `out` untouched when the throw below is taken.
    aggregation::result_value value;
    if (const auto ec = aggregation::finalize_partial_result(state, kind, value))
        // A state that cannot be finished fails the operation, not the local
        // system: the engine's carrier keeps that code up to the barrier.
        zdr::throw_api_exception(zdr::to_api_error(ec, zdr_e_origin_operation));
    out = std::move(value);
    // Built from `out` after the move, because the cell borrows: `value` dies at the return, while
    // the caller's `out` lives on.
    return make_value_cell(out);
}

} // namespace zdr::query
