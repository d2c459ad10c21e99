#include "zdr/query/execution/lookups.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/expression/print.hpp"
#include "zdr/query/parse_timespec.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::query {

namespace lookups_detail {

constexpr std::uint8_t lookup_double = 0, lookup_blob = 1, lookup_int64 = 2, lookup_timestamp = 3, lookup_string = 4;

result_type lookup_result_type(std::uint8_t type) noexcept
{
    switch (type) {
    case lookup_double: return result_type::double_value;
    case lookup_blob: return result_type::blob;
    case lookup_int64: return result_type::int64;
    case lookup_timestamp: return result_type::timestamp;
    default: return result_type::string;
    }
}

// The entry name of every key row (empty: the row names nothing); empty
// when the rows are arrays.
std::optional<std::vector<std::string>> key_texts(const timestamped_column& keys)
{
    return std::visit(
        [](const auto& store) -> std::optional<std::vector<std::string>> {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            std::vector<std::string> out;
            out.reserve(store.values.size());
            for (const V& v : store.values) {
                if constexpr (std::is_same_v<V, std::int64_t>)
                    out.push_back(fmt::format("{}", v));
                else if constexpr (std::is_same_v<V, double>)
                    out.push_back(fmt::format("{}", v));
                else if constexpr (std::is_same_v<V, zdr::timespec>)
                    out.push_back(fmt::format("{}.{}", v.tv_sec, v.tv_nsec));
                else if constexpr (std::is_same_v<V, buffer_handle>)
                    out.push_back(v ? std::string(reinterpret_cast<const char*>(v->data()), v->size()) : std::string{});
                else
                    return std::nullopt;
            }
            return out;
        },
        keys.values);
}

struct converter {
    std::uint8_t type;
    std::vector<std::string>& messages;
    bool reported = false;

    void fail(const entry_content& content)
    {
        if (reported) return;
        reported = true;
        const std::string name = column_type_upper_name(type);
        if (content.integer)
            messages.push_back(fmt::format("Invalid lookup conversion: {} as {}", content.value, name));
        else
            messages.push_back(fmt::format("Invalid lookup conversion: '{}' as {}", content.bytes, name));
    }

    template <typename V>
    V convert(const entry_content& content)
    {
        if constexpr (std::is_same_v<V, std::int64_t>) {
            if (content.integer) return content.value;
            if (const auto v = lookup_int64_of_text(content.bytes)) return *v;
        } else if constexpr (std::is_same_v<V, double>) {
            if (content.integer) return static_cast<double>(content.value);
            if (const auto v = lookup_double_of_text(content.bytes)) return *v;
        } else if constexpr (std::is_same_v<V, zdr::timespec>) {
            if (!content.integer)
                if (const auto v = parse_timespec(content.bytes)) return *v;
        } else if constexpr (std::is_same_v<V, buffer_handle>) {
            const std::string text = content.integer ? fmt::format("{}", content.value) : content.bytes;
            return zdr::make_shared_buffer_copy(text.data(), text.size());
        }
        fail(content);
        return null_storage_value<V>();
    }
};

} // namespace lookups_detail

std::optional<std::int64_t> lookup_int64_of_text(std::string_view bytes) noexcept
{
    std::size_t digits = 0;
    while (digits < bytes.size() && bytes[digits] >= '0' && bytes[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + digits, value);
    if (ec != std::errc{} || end != bytes.data() + digits) return std::nullopt; // above INT64_MAX
    return value;
}

std::optional<double> lookup_double_of_text(std::string_view bytes) noexcept
{
    // from_chars takes no leading '+'; after one, a second sign is no number.
    bool positive = false;
    if (!bytes.empty() && bytes.front() == '+') {
        positive = true;
        bytes.remove_prefix(1);
        if (!bytes.empty() && (bytes.front() == '-' || bytes.front() == '+')) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (end == bytes.data()) return std::nullopt;
    // A magnitude beyond the double range reads as infinity (or zero), as a
    // number written that way means.
    if (ec == std::errc::result_out_of_range) {
        const bool negative = !positive && bytes.front() == '-';
        const bool tiny = [&] {
            const std::string_view text{bytes.data(), static_cast<std::size_t>(end - bytes.data())};
            const auto e = text.find_first_of("eE");
            return e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        }();
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

lookup_fetch fetch_lookup_entries(cluster_operations& cluster, std::uint8_t type, const timestamped_column& keys,
                                  std::vector<std::string>& messages)
{
    using namespace lookups_detail;
    if (type == 255) type = lookup_string;
    if (type > lookup_string) return {zdr_e_invalid_argument, nullptr};
    if (keys.size() == 0) return {zdr_e_ok, make_timestamped_column(result_type::string)};

    const std::optional<std::vector<std::string>> texts = key_texts(keys);
    if (!texts) return {zdr_e_invalid_argument, nullptr};

    // Row i reads name rows[i] of `names` (-1: none); each name once.
    std::vector<std::string> names;
    std::vector<std::int64_t> rows;
    rows.reserve(texts->size());
    std::unordered_map<std::string, std::int64_t> index;
    for (const std::string& text : *texts) {
        if (text.empty()) {
            rows.push_back(-1);
            continue;
        }
        const auto [it, added] = index.try_emplace(text, static_cast<std::int64_t>(names.size()));
        if (added) names.push_back(text);
        rows.push_back(it->second);
    }

    std::vector<entry_content> contents;
    if (!names.empty()) {
        const zdr_error_t read = cluster.read_entries(names, contents);
        if (is_failure(read)) return {read, nullptr};
        if (contents.size() != names.size()) return {zdr_e_internal_local, nullptr};
    }

    auto column = make_timestamped_column(lookup_result_type(type));
    converter convert{type, messages};
    std::visit(
        [&](auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                          std::is_same_v<V, zdr::timespec> || std::is_same_v<V, buffer_handle>) {
                const auto& times = std::visit(
                    [](const auto& k) -> const auto& { return k.timestamps; }, keys.values);
                store.reserve(rows.size());
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const std::int64_t at = rows[i];
                    if (at < 0 || is_failure(contents[static_cast<std::size_t>(at)].result)) {
                        store.push_back(times[i], null_storage_value<V>());
                        continue;
                    }
                    store.push_back(times[i], convert.template convert<V>(contents[static_cast<std::size_t>(at)]));
                }
            }
        },
        column->values);
    column->sort_by_timestamp();
    return {zdr_e_ok, std::move(column)};
}

} // namespace zdr::query
