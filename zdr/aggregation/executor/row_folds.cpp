/*
 * Folds single rows into a held partial state and finds window edges by scanning timestamps. The
 * accumulate_row overloads reduce to fold_one, which returns the held state for a null row, starts
 * a new kernel on an empty state, or resumes the kernel from the held payload.
 */
#include "zdr/aggregation/executor/row_folds.hpp"

#include <span>

#include "zdr/aggregation/executor/kernel_dispatch.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::aggregation {

namespace {

template <typename T>
partial_result fold_one(std::size_t code, const partial_result& held, const zdr::timespec& t, const T& v)
{
    // Tested before the code or the held state is looked at, so a null row leaves even a
    // mismatched state unchanged.
    if (is_null_value(v)) return held;
    return with_kernel<T>(code, [&]<typename Kernel>() -> partial_result {
        // The alternative is a compile-time constant, so kernels of the invalid and empty
        // alternatives never instantiate the resume path below, which needs a payload.
        if constexpr (Kernel::alternative == alt::invalid) {
            return make_invalid();
        } else if constexpr (Kernel::alternative == alt::empty) {
            return held.index() == alt::empty ? partial_result{} : make_invalid();
        } else {
            // Views of length one over the caller's row; they are used only during this call,
            // while t and v are alive.
            const std::span<const zdr::timespec> ts(&t, 1);
            const std::span<const T> vs(&v, 1);
            if (held.index() == alt::empty) {
                Kernel fresh;
                fresh.update(ts, vs);
                return std::move(fresh).to_partial();
            }
            // Must come before the payload is read as this kernel's alternative. An invalid held
            // state also ends here, which is how it absorbs later rows.
            if (held.index() != Kernel::alternative) return make_invalid();
            Kernel resumed{payload<Kernel::alternative>(held)};
            resumed.update(ts, vs);
            return std::move(resumed).to_partial();
        }
    });
}

} // namespace

partial_result accumulate_row(std::size_t code, const partial_result& acc, zdr::timespec t, const std::int64_t& v)
{
    return fold_one(code, acc, t, v);
}

partial_result accumulate_row(std::size_t code, const partial_result& acc, zdr::timespec t, const double& v)
{
    return fold_one(code, acc, t, v);
}

partial_result accumulate_row(const query::aggregation_kernel_tag& code, const partial_result& acc, zdr::timespec t,
                              const std::int64_t& v)
{
    return fold_one(code.index(), acc, t, v);
}

partial_result accumulate_row(const query::aggregation_kernel_tag& code, const partial_result& acc, zdr::timespec t,
                              const double& v)
{
    return fold_one(code.index(), acc, t, v);
}

const tdigest_state* as_tdigest(const partial_result& result) noexcept
{
    return std::get_if<alt::tdigest>(&result.as_variant());
}

} // namespace zdr::aggregation

namespace zdr::query {

const zdr::timespec* first_row_at_or_after(const zdr::timespec* first, const zdr::timespec* last,
                                           const zdr_time_range_t& window) noexcept
{
    while (first != last && !row_not_before(window.begin, *first)) ++first;
    return first;
}

// The end bound is inclusive: over timestamps 1, 2, 2, 3 with end 2 the scan stops at 3, one past
// the window's last row.
const zdr::timespec* first_row_after(const zdr::timespec* first, const zdr::timespec* last,
                                     const zdr_time_range_t& window) noexcept
{
    while (first != last && !(window.end < *first)) ++first;
    return first;
}

} // namespace zdr::query
