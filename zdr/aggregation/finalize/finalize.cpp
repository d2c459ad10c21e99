/*
 * Computes the final value of an aggregation kind from its partial state. finalize_partial_result
 * checks that the state accepts the kind, looks up the kind's record, answers empty states itself
 * and otherwise hands over to the one finaliser named by the record's step. Each finaliser tests
 * the state's alternative before reading its payload and writes the output only after that test.
 * Where a finaliser succeeds without writing, the output stays as the caller passed it, which
 * means no value.
 */
#include "zdr/aggregation/finalize/finalize.hpp"

#include <cmath>
#include <limits>

#include <boost/system/errc.hpp>

#include "zdr/aggregation/finalize/median.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"

namespace zdr::aggregation {

namespace {

using error_code = boost::system::error_code;
using at = zdr::aggregation_type;

error_code not_supported() noexcept { return boost::system::errc::make_error_code(boost::system::errc::not_supported); }

error_code out_of_domain() noexcept
{
    return boost::system::errc::make_error_code(boost::system::errc::argument_out_of_domain);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A variance at or below this fraction of the mean square is rounding, not
// spread (skewness and kurtosis).
constexpr double spread_bound = 1e-12;

// Counts are unsigned in every formula.
double as_double(std::int64_t count) noexcept { return static_cast<double>(static_cast<std::uint64_t>(count)); }

// ---------------------------------------------------------------------------
// One finaliser per group of kinds. Each sees a state that is not empty.

error_code data_point_value(const partial_result& s, result_value& out)
{
    // The output is chosen by index, not by type, because blob, string and symbol string are all
    // shared_bytes in result_value and only the index tells them apart.
    switch (s.index()) {
    case alt::blob_point: out.emplace<value_alt::blob>(payload<alt::blob_point>(s).value); break;
    case alt::double_point: out.emplace<value_alt::double_value>(payload<alt::double_point>(s).value); break;
    case alt::int64_point: out.emplace<value_alt::int64_value>(payload<alt::int64_point>(s).value); break;
    case alt::timestamp_point: out.emplace<value_alt::timestamp>(payload<alt::timestamp_point>(s).value); break;
    case alt::string_point: out.emplace<value_alt::string>(payload<alt::string_point>(s).value); break;
    case alt::symbol_point: out.emplace<value_alt::symbol_string>(payload<alt::symbol_point>(s).value); break;
    default: return out_of_domain();
    }
    return {};
}

error_code data_point_timestamp(const partial_result& s, result_value& out)
{
    // Any data point will do, whatever its value type, since only the row's timestamp is read.
    if (!partial_result_is_data_point(s)) return out_of_domain();
    out.emplace<value_alt::timestamp>(partial_result_timestamp(s));
    return {};
}

error_code count(const partial_result& s, result_value& out)
{
    if (s.index() != alt::count) return out_of_domain();
    out.emplace<value_alt::count>(static_cast<std::uint64_t>(payload<alt::count>(s).count));
    return {};
}

// Rows summed as doubles give a double mean, while int64 rows give an int64 one: a sum of -7 over
// 2 rows gives -3. A zero count succeeds without a value, which also keeps the division from
// running on zero.
error_code arithmetic_mean(const partial_result& s, result_value& out)
{
    if (s.index() == alt::count_double) {
        const auto& v = payload<alt::count_double>(s);
        if (v.count != 0) out.emplace<value_alt::double_value>(v.value / as_double(v.count));
        return {};
    }
    if (s.index() == alt::count_double_int64) {
        const auto& v = payload<alt::count_double_int64>(s);
        // Truncated toward zero; 128 bits keep the count unsigned and the
        // sum signed.
        if (v.count != 0)
            out.emplace<value_alt::int64_value>(static_cast<std::int64_t>(
                static_cast<int128>(v.int_value) / static_cast<int128>(static_cast<std::uint64_t>(v.count))));
        return {};
    }
    return out_of_domain();
}

error_code harmonic_mean(const partial_result& s, result_value& out)
{
    if (s.index() != alt::count_double) return out_of_domain();
    const auto& v = payload<alt::count_double>(s);
    // The held value is the sum of 1/x: rows 1, 2 and 4 hold 1.75, and 3 / 1.75 is about 1.714.
    // Reciprocals that cancel, as for 1 and -1, sum to zero and give no value instead of an
    // infinity.
    if (v.count != 0 && v.value != 0.0) out.emplace<value_alt::double_value>(as_double(v.count) / v.value);
    return {};
}

error_code geometric_mean(const partial_result& s, result_value& out)
{
    if (s.index() != alt::geometric_mean) return out_of_domain();
    const auto& v = payload<alt::geometric_mean>(s);
    if (v.count == 0) return {};
    // The root of a negative product is no geometric mean (whatever the
    // count: pow would give one for a single value and NaN for more).
    if (v.mantissa < 0.0) {
        out.emplace<value_alt::double_value>(nan);
        return {};
    }
    // The product is held as mantissa * 2^exponent, and the root is taken of each factor apart, so
    // a product beyond the range of a double never has to be formed. With mantissa 0.5, exponent 5
    // and count 2 the product is 16, and 0.7071 * 2^2.5 gives 4.
    const double inverse = 1.0 / as_double(v.count);
    out.emplace<value_alt::double_value>(std::pow(v.mantissa, inverse) *
                                         std::pow(2.0, inverse * static_cast<double>(v.exponent)));
    return {};
}

error_code quadratic_mean(const partial_result& s, result_value& out)
{
    if (s.index() == alt::count_double) {
        const auto& v = payload<alt::count_double>(s);
        if (v.count != 0) out.emplace<value_alt::double_value>(std::sqrt(v.value / as_double(v.count)));
        return {};
    }
    if (s.index() == alt::count_double_int64) {
        const auto& v = payload<alt::count_double_int64>(s);
        // Integer rows truncate twice, at the mean and at the root: rows 3 and 4 hold 25, 25 / 2
        // is 12, and the root 3.46 becomes 3. The same rows held as doubles give about 3.54.
        if (v.count != 0) {
            // A sum of squares is never negative: the bits are read unsigned.
            const std::uint64_t mean = static_cast<std::uint64_t>(v.int_value) / static_cast<std::uint64_t>(v.count);
            out.emplace<value_alt::int64_value>(static_cast<std::int64_t>(std::sqrt(static_cast<double>(mean))));
        }
        return {};
    }
    return out_of_domain();
}

// sum, sum_of_squares, product, sum_of_abs.
error_code accumulated(const partial_result& s, result_value& out)
{
    if (s.index() == alt::count_double) {
        const auto& v = payload<alt::count_double>(s);
        // Unlike the means, a zero count here still writes a value: NaN for doubles and int64_null
        // for integers.
        out.emplace<value_alt::double_value>(v.count != 0 ? v.value : nan);
        return {};
    }
    if (s.index() == alt::count_double_int64) {
        const auto& v = payload<alt::count_double_int64>(s);
        out.emplace<value_alt::int64_value>(v.count != 0 ? v.int_value : zdr::int64_null);
        return {};
    }
    return out_of_domain();
}

error_code spread(const partial_result& s, result_value& out)
{
    if (s.index() == alt::spread_double) {
        const auto& v = payload<alt::spread_double>(s);
        if (v.count != 0) out.emplace<value_alt::double_value>(v.high.value - v.low.value);
        return {};
    }
    if (s.index() == alt::spread_int64) {
        const auto& v = payload<alt::spread_int64>(s);
        // The difference of two int64 values can exceed int64, and signed overflow is undefined,
        // so the subtraction is done unsigned, where it wraps.
        if (v.count != 0)
            out.emplace<value_alt::int64_value>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v.high.value) -
                                                                          static_cast<std::uint64_t>(v.low.value)));
        return {};
    }
    return out_of_domain();
}

error_code variance_family(const partial_result& s, at kind, result_value& out)
{
    if (s.index() != alt::variance) return out_of_domain();
    const auto& v = payload<alt::variance>(s);
    // Fewer than two rows give no value for every kind of this family, the population forms
    // included. For the sample forms this also keeps n - 1 from being zero.
    if (static_cast<std::uint64_t>(v.count) < 2) return {};
    // Rows 1, 2, 3 and 4 hold the sums 10 and 30: the mean is 2.5, the population variance 30 / 4
    // - 6.25 = 1.25, and the sample variance 4 / 3 * 1.25, about 1.667.
    const double n = as_double(v.count);
    const double mean = v.sums[0] / n;
    // Rounding can leave a tiny negative variance, never a true one: it
    // reads 0, for the sample forms too; a NaN stays NaN.
    const double raw = v.sums[1] / n - mean * mean;
    const double population = raw < 0.0 ? 0.0 : raw;
    switch (kind) {
    case at::sample_variance: out.emplace<value_alt::double_value>(n / (n - 1.0) * population); break;
    case at::sample_stddev: out.emplace<value_alt::double_value>(std::sqrt(n / (n - 1.0) * population)); break;
    case at::population_variance: out.emplace<value_alt::double_value>(population); break;
    // Any kind not named above gets the population standard deviation.
    default: out.emplace<value_alt::double_value>(std::sqrt(population)); break;
    }
    return {};
}

error_code skewness(const partial_result& s, result_value& out)
{
    if (s.index() != alt::skewness) return out_of_domain();
    const auto& v = payload<alt::skewness>(s);
    // Stays NaN when there are fewer than two rows or no spread, and is written in that case too,
    // whereas the variance kinds write nothing for too few rows.
    double value = nan;
    if (static_cast<std::uint64_t>(v.count) >= 2) {
        const double n = as_double(v.count);
        const double mean = v.sums[0] / n;
        const double m2 = v.sums[1] / n;
        const double m3 = v.sums[2] / n;
        const double var = m2 - mean * mean;
        // The third central moment, expanded so that only the raw power sums are needed. Rows 0, 0
        // and 3 have mean 1, m2 = 3 and m3 = 9, so mu3 is 9 - 9 + 2 = 2, var is 2 and the skewness
        // is about 0.707.
        const double mu3 = m3 - 3.0 * mean * m2 + 2.0 * mean * mean * mean;
        // No spread when the variance is within rounding of the squares it
        // came from: a bound relative to the data's scale (sizes of 0.001
        // have real skewness).
        if (var > spread_bound * m2) value = mu3 / std::pow(var, 1.5);
    }
    out.emplace<value_alt::double_value>(value);
    return {};
}

// The excess kurtosis: -3 when there are too few values or no spread.
error_code kurtosis(const partial_result& s, result_value& out)
{
    if (s.index() != alt::kurtosis) return out_of_domain();
    const auto& v = payload<alt::kurtosis>(s);
    double k = 0.0;
    if (static_cast<std::uint64_t>(v.count) >= 2) {
        const double n = as_double(v.count);
        const double mean = v.sums[0] / n;
        const double m2 = v.sums[1] / n;
        const double m3 = v.sums[2] / n;
        const double m4 = v.sums[3] / n;
        const double var = m2 - mean * mean;
        const double mean2 = mean * mean;
        // The fourth central moment from raw moments. For rows 0, 0 and 3, m4 is 27 and mu4 is 27
        // - 36 + 18 - 3 = 6; w is 4, so k is 1.5 and the result -1.5.
        const double mu4 = m4 - 4.0 * mean * m3 + 6.0 * mean2 * m2 - 3.0 * mean2 * mean2;
        const double w = var * var;
        // A NaN variance fails the comparison, so it is let through explicitly; otherwise NaN data
        // would read as -3. Skewness needs no such test because its default is already NaN.
        if (var > spread_bound * m2 || std::isnan(w)) k = mu4 / w;
    }
    out.emplace<value_alt::double_value>(k - 3.0);
    return {};
}

// The state maps each distinct value to its count, so the number of entries is the answer and the
// counts themselves are not read.
error_code distinct_count(const partial_result& s, result_value& out)
{
    switch (s.index()) {
    case alt::counts_bytes: out.emplace<value_alt::count>(payload<alt::counts_bytes>(s).size()); break;
    case alt::counts_double: out.emplace<value_alt::count>(payload<alt::counts_double>(s).size()); break;
    case alt::counts_int64: out.emplace<value_alt::count>(payload<alt::counts_int64>(s).size()); break;
    case alt::counts_timestamp: out.emplace<value_alt::count>(payload<alt::counts_timestamp>(s).size()); break;
    default: return out_of_domain();
    }
    return {};
}

// The four adjacency states differ in value type but each keeps a running counter of changes,
// which is all that is read here.
error_code adjacent_count(const partial_result& s, result_value& out)
{
    std::int64_t changes = 0;
    switch (s.index()) {
    case alt::adjacent_bytes: changes = payload<alt::adjacent_bytes>(s).changes; break;
    case alt::adjacent_double: changes = payload<alt::adjacent_double>(s).changes; break;
    case alt::adjacent_int64: changes = payload<alt::adjacent_int64>(s).changes; break;
    case alt::adjacent_timestamp: changes = payload<alt::adjacent_timestamp>(s).changes; break;
    default: return out_of_domain();
    }
    out.emplace<value_alt::count>(static_cast<std::uint64_t>(changes));
    return {};
}

error_code sum_of_abs_changes(const partial_result& s, result_value& out)
{
    // As with the means, a zero count succeeds without a value; the int64 form keeps an integer
    // result.
    if (s.index() == alt::abs_changes_double) {
        const auto& v = payload<alt::abs_changes_double>(s);
        if (v.count != 0) out.emplace<value_alt::double_value>(v.sum);
        return {};
    }
    if (s.index() == alt::abs_changes_int64) {
        const auto& v = payload<alt::abs_changes_int64>(s);
        if (v.count != 0) out.emplace<value_alt::int64_value>(v.sum);
        return {};
    }
    return out_of_domain();
}

// Arrays of plain values are shared as they are.
template <std::size_t Value, typename T>
void share_array(const array_state<T>& state, result_value& out)
{
    // A state without a vector yields an empty array, not a null pointer. Otherwise the output and
    // the state share one vector, so later changes to it show in both.
    if (state.values)
        out.emplace<Value>(state.values);
    else
        out.emplace<Value>(zdr::make_shared_result_vector(zdr::result_vector<T>{}));
}

std::pair<const std::uint8_t*, std::size_t> bytes_view(const zdr::buffer* b) noexcept
{
    // A missing buffer, or one without memory, becomes a null pointer with size 0, so the element
    // stays in the array and positions still match the state's values.
    if (b == nullptr || b->begin() == nullptr || b->end() == nullptr) return {nullptr, 0};
    return {b->data(), b->size()};
}

// The overloads of to_element let element_array convert each state's values by their type. The
// blob and string forms only borrow memory: they hold a pointer and a size, and the buffer must
// outlive them.
zdr_timespec_t to_element(const zdr::timespec& t) noexcept { return t; }

zdr_blob_t to_element(const std::shared_ptr<const zdr::buffer>& b) noexcept
{
    const auto [data, size] = bytes_view(b.get());
    return zdr_blob_t{data, size};
}

zdr_string_t to_element(const string_result& s) noexcept
{
    const auto [data, size] = bytes_view(s.value.get());
    return zdr_string_t{reinterpret_cast<const char*>(data), size};
}

// Arrays of timestamps, blobs and strings become arrays of C elements that
// point into the state's buffers; the state's result slot keeps the array
// alive as long as the state (and the buffers) live.
template <std::size_t Value, std::size_t Slot, typename Element, typename T>
void element_array(array_state<T>& state, result_value& out)
{
    zdr::result_vector<Element> elements;
    if (state.values) {
        elements.reserve(state.values->size());
        for (const T& v : *state.values) elements.push_back(to_element(v));
    }
    auto shared = zdr::make_shared_result_vector(std::move(elements));
    out.emplace<Value>(shared);
    // Storing the pointer as shared_ptr<const void> hides the element type but keeps the control
    // block, so the vector is still destroyed properly. Finalising again replaces the array in the
    // slot, while an output written earlier keeps its own through its shared pointer.
    state.auxiliary.template emplace<Slot>(std::shared_ptr<const void>(shared));
}

error_code array_accum(partial_result& s, result_value& out)
{
    // Doubles and int64 values already have their output form and are shared. The other element
    // types go through element_array, which writes to the state, hence the non-const parameter.
    // The slot numbers are 0 for timestamps, 1 for strings and 2 for blobs.
    switch (s.index()) {
    case alt::array_double: share_array<value_alt::double_array>(payload<alt::array_double>(s), out); break;
    case alt::array_int64: share_array<value_alt::int64_array>(payload<alt::array_int64>(s), out); break;
    case alt::array_timestamp:
        element_array<value_alt::timestamp_array, 0, zdr_timespec_t>(payload<alt::array_timestamp>(s), out);
        break;
    case alt::array_bytes:
        element_array<value_alt::blob_array, 2, zdr_blob_t>(payload<alt::array_bytes>(s), out);
        break;
    case alt::array_strings:
        element_array<value_alt::string_array, 1, zdr_string_t>(payload<alt::array_strings>(s), out);
        break;
    case alt::array_other: break; // no value
    default: return out_of_domain();
    }
    return {};
}

} // namespace

// The kind's finalize step comes from its record: a code without a record
// or a kind without a step has no final value.
error_code finalize_partial_result(partial_result& state, std::uint8_t code, result_value& out)
{
    using step = finalize_step;
    const auto kind = static_cast<at>(code);
    // Runs before the empty-state branch, so a kind the state does not accept is refused even when
    // no row was folded.
    if (!partial_result_accepts(state, kind)) return not_supported();
    const aggregation_record* record = find_aggregation_record(code);
    if (record == nullptr || record->finalize == step::none) return not_supported();

    // No row was folded: a count is 0, a two-column statistic is NaN, and the remaining kinds
    // succeed without a value. Returning here is what lets the finalisers assume a state with a
    // payload.
    if (state.index() == alt::empty) {
        if (record->finalize == step::count)
            out.emplace<value_alt::count>(0);
        else if (record->finalize == step::two_column_statistic)
            out.emplace<value_alt::double_value>(nan);
        return {};
    }

    switch (record->finalize) {
    case step::none:
    // A two-column statistic gets here only with a state that is not empty; step none was already
    // refused above.
    case step::two_column_statistic: return not_supported();
    case step::data_point_value: return data_point_value(state, out);
    case step::data_point_timestamp: return data_point_timestamp(state, out);
    case step::count: return count(state, out);
    case step::arithmetic_mean: return arithmetic_mean(state, out);
    case step::harmonic_mean: return harmonic_mean(state, out);
    case step::geometric_mean: return geometric_mean(state, out);
    case step::quadratic_mean: return quadratic_mean(state, out);
    case step::accumulated: return accumulated(state, out);
    case step::spread: return spread(state, out);
    // The only finaliser that also takes the kind, because several kinds share this step and
    // differ just in the closing formula.
    case step::variance: return variance_family(state, kind, out);
    case step::skewness: return skewness(state, out);
    case step::kurtosis: return kurtosis(state, out);
    case step::distinct_count: return distinct_count(state, out);
    case step::adjacent_count: return adjacent_count(state, out);
    case step::sum_of_abs_changes: return sum_of_abs_changes(state, out);
    case step::array_accum: return array_accum(state, out);
    case step::median: return finalize_median(state, out);
    }
    // Reached only when the record's step matches none of the cases.
    return not_supported();
}

} // namespace zdr::aggregation
