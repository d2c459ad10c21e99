/*
 * Builds a new column from an operand by converting its values row by row, while the row
 * timestamps are copied across. Each apply function checks the operand's type code first, because
 * the std::get calls that follow rely on the storage matching it. Nulls are tested before any
 * arithmetic, so they come out as the null of the result type. apply_at_time_zone only adds that
 * type check and leaves the work to convert_to_time_zone.
 */
#include "zdr/query_results/operations/conversions.hpp"

#include <chrono>

#include <date/tz.h>
#include <fmt/format.h>

#include "zdr/time/arithmetic.hpp"
#include "zdr/time/epoch_units.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query {

namespace {

std::shared_ptr<timestamped_column> empty_none_column() { return make_timestamped_column(result_type::none); }

// Nanoseconds in one unit: 2.5 s is 2,500,000,000 ns, and divided by 1,000,000 gives 2500
// milliseconds.
std::int64_t unit_divisor(std::uint8_t unit)
{
    switch (unit) {
    case unit_nanoseconds: return 1;
    case unit_microseconds: return 1'000;
    case unit_milliseconds: return 1'000'000;
    case unit_seconds: return 1'000'000'000;
    default: throw_api_exception(zdr_e_incompatible_type);
    }
}

} // namespace

operation_result apply_cast(const std::shared_ptr<timestamped_column>& operand, std::uint8_t unit)
{
    // A missing operand counts as success here and in apply_ip, while apply_at_time_zone refuses
    // it.
    if (!operand) return {zdr_e_ok, operand};
    if (operand->type == result_type::none) return {zdr_e_ok, empty_none_column()};
    if (operand->type != result_type::timestamp) return incompatible_operand();
    auto result = make_timestamped_column(result_type::int64);
    auto& out = std::get<int64_values>(result->values);
    const auto& in = std::get<timestamp_values>(operand->values);
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const zdr::timespec& v = in.values[i];
        // Looked up inside the loop and ahead of the null test, so an unknown unit throws even if
        // all rows are null, yet passes unnoticed on a column without rows.
        const std::int64_t divisor = unit_divisor(unit);
        if (is_null_value(v)) {
            // Null stays null in every unit (the arithmetic would give the
            // smallest int64 divided by the unit, a plain number).
            out.push_back(in.timestamps[i], int64_null);
            continue;
        }
        // Exact for every time point (truncated toward zero); a count past
        // the int64 range (the nanoseconds of a time after 2262) is null.
        out.push_back(in.timestamps[i], zdr::time::epoch_units(v, divisor).value_or(int64_null));
    }
    return {zdr_e_ok, std::move(result)};
}

operation_result apply_ip(const std::shared_ptr<timestamped_column>& operand)
{
    if (!operand) return {zdr_e_ok, operand};
    if (operand->type == result_type::none) return {zdr_e_ok, empty_none_column()};
    if (operand->type != result_type::int64) return incompatible_operand();
    const auto& in = std::get<int64_values>(operand->values);
    auto result = make_timestamped_column(result_type::string);
    auto& out = std::get<buffer_values>(result->values);
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::int64_t v = in.values[i];
        if (is_null_value(v)) {
            out.push_back(in.timestamps[i], null_storage_value<buffer_handle>());
            continue;
        }
        // Unsigned, so the shifts work on the plain bit pattern and the upper 32 bits are ignored.
        // 0x01020304 gives the parts 1, 2, 3 and 4, and -1 gives 255 four times.
        const auto u = static_cast<std::uint64_t>(v);
        fmt::memory_buffer text;
        fmt::format_to(std::back_inserter(text), "{}.{}.{}.{}", (u >> 24) & 255, (u >> 16) & 255, (u >> 8) & 255,
                       u & 255);
        out.push_back(in.timestamps[i], make_buffer_from_bytes(text.data(), text.size()));
    }
    return {zdr_e_ok, std::move(result)};
}

operation_result apply_at_time_zone(const std::shared_ptr<timestamped_column>& operand, const date::time_zone& zone)
{
    if (!operand || operand->type != result_type::timestamp) return incompatible_operand();
    return {zdr_e_ok, convert_to_time_zone(*operand, zone)};
}

std::shared_ptr<timestamped_column> convert_to_time_zone(const timestamped_column& operand, const date::time_zone& zone)
{
    const auto& in = std::get<timestamp_values>(operand.values);
    auto result = make_timestamped_column(result_type::timestamp);
    auto& out = std::get<timestamp_values>(result->values);
    out.reserve(in.size());
    time::zone_offsets offsets(zone);
    for (std::size_t i = 0; i < in.size(); ++i) {
        zdr::timespec v = in.values[i];
        // The offset is looked up for each value by its whole seconds before the shift, so rows on
        // either side of a clock change can get different offsets. In a zone one hour ahead, 3600
        // s becomes 7200 s.
        if (!is_null_value(v)) time::add_duration(v, zdr::timespec{offsets.at(v.tv_sec), 0});
        out.push_back(in.timestamps[i], v);
    }
    return result;
}

} // namespace zdr::query
