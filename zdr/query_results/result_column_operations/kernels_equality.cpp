// "=" over two result columns, and has_null with its flag set (equality of
// two count columns).
#include "zdr/query_results/result_column_operations/equality_kernels.hpp"

namespace zdr::query {

using detail::row_pairing;

// The template argument false is Differ, so matching values give 1 and others 0. The tag is never
// read; it only tells the operators apart by signature.
operation_result equal_single_single(std::int32_t type, const equal&, const column_store& left,
                                     const column_store& right)
{
    return detail::equality_rows<false>(type, row_pairing::one_row, left, right);
}

// The pairing is fixed by the entry and row counts are not checked here, so the caller must pick
// the entry that fits. Broadcasting the wrong side would treat the longer column as the single
// row.
operation_result equal_single_many(std::int32_t type, const equal&, const column_store& left, const column_store& right)
{
    return detail::equality_rows<false>(type, row_pairing::broadcast_left, left, right);
}

operation_result equal_many_single(std::int32_t type, const equal&, const column_store& left, const column_store& right)
{
    return detail::equality_rows<false>(type, row_pairing::broadcast_right, left, right);
}

operation_result equal_many_many(std::int32_t type, const equal&, const column_store& left, const column_store& right)
{
    return detail::equality_rows<false>(type, row_pairing::merge, left, right);
}

// The has_null entries use the int64-only kernel, so a pair of double columns is refused here
// although equal accepts it. Counts 5 and 5 give 1, 5 and 3 give 0.
operation_result has_null_single_single(std::int32_t type, const has_null&, const column_store& left,
                                        const column_store& right)
{
    return detail::equality_int64<false>(type, row_pairing::one_row, left, right);
}

operation_result has_null_single_many(std::int32_t type, const has_null&, const column_store& left,
                                      const column_store& right)
{
    return detail::equality_int64<false>(type, row_pairing::broadcast_left, left, right);
}

operation_result has_null_many_single(std::int32_t type, const has_null&, const column_store& left,
                                      const column_store& right)
{
    return detail::equality_int64<false>(type, row_pairing::broadcast_right, left, right);
}

operation_result has_null_many_many(std::int32_t type, const has_null&, const column_store& left,
                                    const column_store& right)
{
    return detail::equality_int64<false>(type, row_pairing::merge, left, right);
}

// The one definition that the other kernel files link against; it ignores the storage it is
// handed.
operation_result incompatible_operands(const column_store&) noexcept { return incompatible_operand(); }

} // namespace zdr::query
