// "!=" over two result columns, and has_null with its flag clear (inequality
// of two count columns).
#include "zdr/query_results/result_column_operations/equality_kernels.hpp"

namespace zdr::query {

using detail::row_pairing;

// With Differ true the comparison is the one used by equal and only the outcome is turned round: 1
// against 2 gives 1, 2 against 2 gives 0. Doubles within the tolerance count as the same and give
// 0.
operation_result not_equal_single_single(std::int32_t type, const not_equal&, const column_store& left,
                                         const column_store& right)
{
    return detail::equality_rows<true>(type, row_pairing::one_row, left, right);
}

operation_result not_equal_single_many(std::int32_t type, const not_equal&, const column_store& left,
                                       const column_store& right)
{
    return detail::equality_rows<true>(type, row_pairing::broadcast_left, left, right);
}

// Operands stay in left, right order even when the right one is broadcast; the pairing says which
// side repeats, so nothing is swapped.
operation_result not_equal_many_single(std::int32_t type, const not_equal&, const column_store& left,
                                       const column_store& right)
{
    return detail::equality_rows<true>(type, row_pairing::broadcast_right, left, right);
}

// Two arrays built separately from equal elements give 1 here, since arrays compare by identity.
operation_result not_equal_many_many(std::int32_t type, const not_equal&, const column_store& left,
                                     const column_store& right)
{
    return detail::equality_rows<true>(type, row_pairing::merge, left, right);
}

// These four mirror the has_null entries in kernels_equality.cpp and take the same tag, hence the
// separate name. Counts 5 and 3 give 1, 5 and 5 give 0, and any storage other than int64 on either
// side is refused.
operation_result has_null_2_single_single(std::int32_t type, const has_null&, const column_store& left,
                                          const column_store& right)
{
    return detail::equality_int64<true>(type, row_pairing::one_row, left, right);
}

operation_result has_null_2_single_many(std::int32_t type, const has_null&, const column_store& left,
                                        const column_store& right)
{
    return detail::equality_int64<true>(type, row_pairing::broadcast_left, left, right);
}

operation_result has_null_2_many_single(std::int32_t type, const has_null&, const column_store& left,
                                        const column_store& right)
{
    return detail::equality_int64<true>(type, row_pairing::broadcast_right, left, right);
}

operation_result has_null_2_many_many(std::int32_t type, const has_null&, const column_store& left,
                                      const column_store& right)
{
    return detail::equality_int64<true>(type, row_pairing::merge, left, right);
}

} // namespace zdr::query
