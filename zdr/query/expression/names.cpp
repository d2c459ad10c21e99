/*
 * Translates between the numeric codes carried by expression nodes and their texts. Lookups by
 * name lower-case the ASCII letters first and compare with lower-case spellings, answering an
 * empty optional for a name they do not know. Lookups by code always give some text, falling back
 * to a fixed word for a value without a name of its own. The transformation names share one table
 * for both directions; the smaller sets are written out as comparisons and switches.
 */
#include "zdr/query/expression/names.hpp"

#include <array>

#include "zdr/aggregation/state/aggregation_records.hpp"

namespace zdr::query {

namespace {

// The index of a name is the numeric value of its transformation_kind, and both lookups rely on
// that. A new name must stand at the position of its enumerator.
constexpr std::array<std::string_view, 10> transformation_names{
    "",
    "moving_average",
    "cumulative_sum",
    "moving_sum",
    "moving_min",
    "moving_max",
    "cumulative_product",
    "exponential_moving_average",
    "macd",
    "rsi",
};

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::string_view aggregation_text(aggregation_code code) noexcept
{
    // The unnamed kind has no name to print, unlike none, the bare column.
    const zdr::aggregation::aggregation_record* record = zdr::aggregation::find_aggregation_record(code);
    // The null test comes first because the record is read right after it. The code none passes
    // with its empty name, while any other record with an empty name is reported as unknown.
    if (record == nullptr || (record->name.empty() && code != aggregation_type::none)) return "unknown";
    return record->name;
}

std::string aggregation_type_to_string(aggregation_code code) { return std::string(aggregation_text(code)); }

std::optional<aggregation_code> aggregation_from_name(std::string_view name)
{
    const zdr::aggregation::aggregation_record* record =
        zdr::aggregation::find_aggregation_record_named(lower_ascii(name));
    if (record == nullptr) return std::nullopt;
    return record->kind;
}

std::optional<aggregation_code> aggregation_type_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    // Searches the table of call names rather than the records, so several texts can lead to the
    // same kind and a name missing from this table is refused even if aggregation_from_name knows
    // it.
    for (const zdr::aggregation::aggregation_call_name& call : zdr::aggregation::aggregation_call_names)
        if (call.text == lowered) return call.kind;
    return std::nullopt;
}

std::string to_lower_string(std::string_view text) { return lower_ascii(text); }

std::optional<zdr::kernel::column_type> column_type_from_name(std::string_view name)
{
    using zdr::kernel::column_type;
    const std::string lowered = lower_ascii(name);
    if (lowered == "double" || lowered == "float") return column_type::double_;
    if (lowered == "blob" || lowered == "binary") return column_type::blob;
    if (lowered == "int64" || lowered == "bigint") return column_type::int64;
    if (lowered == "timestamp") return column_type::timestamp;
    if (lowered == "string") return column_type::string;
    if (lowered == "symbol") return column_type::symbol;
    return std::nullopt;
}

std::optional<rounding_mode> rounding_mode_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    if (lowered == "nearest") return rounding_mode::nearest;
    // The words for floor and ceil here are "lower" and "upper"; the function names "floor" and
    // "ceil" are not accepted.
    if (lowered == "lower") return rounding_mode::floor;
    if (lowered == "upper") return rounding_mode::ceil;
    if (lowered == "inward") return rounding_mode::inward;
    if (lowered == "outward") return rounding_mode::outward;
    return std::nullopt;
}

// Other aggregation names, such as "count", give an empty result here even though they are valid
// aggregations.
std::optional<aggregation_code> quantile_method_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    if (lowered == "histogram") return aggregation_type::histogram;
    if (lowered == "qdigest") return aggregation_type::qdigest;
    if (lowered == "tdigest") return aggregation_type::tdigest;
    return std::nullopt;
}

std::optional<transformation_kind> transformation_kind_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    // The short forms are compared by hand because the table holds only the long names.
    if (lowered == "ma") return transformation_kind::moving_average;
    if (lowered == "cumsum") return transformation_kind::cumulative_sum;
    if (lowered == "cumprod") return transformation_kind::cumulative_product;
    if (lowered == "ema") return transformation_kind::exponential_moving_average;
    // Starts at 1 so that an empty name does not match the empty entry 0. "macd" is found at index
    // 8 and becomes the kind with value 8.
    for (std::size_t code = 1; code < transformation_names.size(); ++code)
        if (transformation_names[code] == lowered) return static_cast<transformation_kind>(code);
    return std::nullopt;
}

std::string_view transformation_kind_name(transformation_kind kind) noexcept
{
    const auto code = static_cast<std::size_t>(kind);
    // The bound is checked before indexing, so a value of 10 or more gives "unknown" instead of
    // reading past the table.
    return code < transformation_names.size() ? transformation_names[code] : std::string_view("unknown");
}

std::string_view cast_kind_name(cast_kind kind) noexcept
{
    switch (kind) {
    case cast_kind::epoch_ns: return "EPOCH_NS";
    case cast_kind::epoch_us: return "EPOCH_US";
    case cast_kind::epoch_ms: return "EPOCH_MS";
    case cast_kind::epoch_s: return "EPOCH_S";
    default: return "unknown cast";
    }
}

// Lower-casing lets the upper-case texts of cast_kind_name be read back: "EPOCH_MS" gives epoch_ms
// again. The fallback text "unknown cast" gives an empty result.
std::optional<cast_kind> cast_kind_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    if (lowered == "epoch_ns") return cast_kind::epoch_ns;
    if (lowered == "epoch_us") return cast_kind::epoch_us;
    if (lowered == "epoch_ms") return cast_kind::epoch_ms;
    if (lowered == "epoch_s") return cast_kind::epoch_s;
    return std::nullopt;
}

std::string_view rounding_function_name(rounding_mode mode) noexcept
{
    switch (mode) {
    case rounding_mode::floor: return "floor";
    case rounding_mode::ceil: return "ceil";
    default: return "round";
    }
}

// Complements rounding_function_name: floor and ceil are already told apart by the function name,
// and nearest is plain "round", so these three need no word. Inward and outward both print as
// "round" and are distinguished only by the word returned here.
std::string_view rounding_mode_word(rounding_mode mode) noexcept
{
    switch (mode) {
    case rounding_mode::nearest:
    case rounding_mode::floor:
    case rounding_mode::ceil: return "";
    case rounding_mode::inward: return "inward";
    default: return "outward";
    }
}

} // namespace zdr::query
