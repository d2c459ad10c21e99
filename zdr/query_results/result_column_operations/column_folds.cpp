#include "zdr/query_results/result_column_operations/column_folds.hpp"

#include <atomic>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

std::atomic<const column_folds *> installed{nullptr};

const column_folds & folds()
{
    static const column_folds none{};
    const column_folds * f = installed.load(std::memory_order_acquire);
    return f != nullptr ? *f : none;
}

template <typename Fold, typename... Args>
aggregation::partial_result run(Fold fold, Args &&... args)
{
    if (fold == nullptr)
        throw api_error_exception{zdr_e_not_implemented};
    return fold(std::forward<Args>(args)...);
}

} // namespace

void set_column_folds(const column_folds & f) noexcept
{
    // Installed once at start-up, before any query reads it.
    static column_folds slot;
    slot = f;
    installed.store(&slot, std::memory_order_release);
}

aggregation::partial_result
fold_int64_value(std::size_t code, const aggregation::partial_result & current, const zdr::timespec & t, std::int64_t v)
{
    return run(folds().int64_value, code, current, t, v);
}

aggregation::partial_result
fold_double_value(std::size_t code, const aggregation::partial_result & current, const zdr::timespec & t, double v)
{
    return run(folds().double_value, code, current, t, v);
}

aggregation::partial_result fold_handle_value(std::size_t code,
                                              const aggregation::partial_result & current,
                                              const zdr::timespec & t,
                                              const std::shared_ptr<const buffer> & v)
{
    return run(folds().handle_value, code, current, t, v);
}

aggregation::partial_result fold_timestamp_value(std::size_t code,
                                                 const aggregation::partial_result & current,
                                                 const zdr::timespec & t,
                                                 const zdr::timespec & v)
{
    return run(folds().timestamp_value, code, current, t, v);
}

} // namespace zdr::query
