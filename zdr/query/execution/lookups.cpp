/*
 * Reads the database entries that key rows name and converts them, and does so ahead of time for
 * lookups whose key is fixed per table. A fetch goes from key rows to distinct entry names, to one
 * grouped read, to converted rows sorted by time. Preparation walks the select list, evaluates
 * each per-table constant key to one text per table and hands those texts to a reader callback.
 * The values are found later by key and table name. Row numbers tie the steps together: the row in
 * a table index must be that table's row in the values read.
 */
#include "zdr/query/execution/lookups.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/grammar/time/parse_timespec.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::query {

namespace lookups_detail {

// fetch_lookup_entries rejects types above lookup_string, so that constant must stay the highest.
// prepare_one writes the string type as a plain 4, so renumbering must change both places.
constexpr std::uint8_t lookup_double = 0, lookup_blob = 1, lookup_int64 = 2, lookup_timestamp = 3, lookup_string = 4;

// The default branch serves lookup_string alone: fetch_lookup_entries has mapped 255 and refused
// higher numbers before it calls this.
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
    // The value type of the storage picks the branch at compile time. An integer key 42 gives
    // "42"; a time of 5 s and 7 ns gives "5.7". A null buffer still adds a text, an empty one, so
    // positions keep matching the timestamps of the keys.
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

// One converter serves one fetch: `reported` lives as long as it does, so a column with a thousand
// bad entries adds a single message.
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

    // V is the value type of the target column's storage. A branch returns only on success; what
    // falls through reaches fail and yields the null of V. The buffer branch has no failing case.
    template <typename V>
    V convert(const entry_content& content)
    {
        if constexpr (std::is_same_v<V, std::int64_t>) {
            if (content.integer) return content.value;
            if (const auto v = lookup_int64_of_text(content.bytes)) return *v;
        } else if constexpr (std::is_same_v<V, double>) {
            // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
            if (content.integer) return static_cast<double>(content.value);
            if (const auto v = lookup_double_of_text(content.bytes)) return *v;
        } else if constexpr (std::is_same_v<V, zdr::timespec>) {
            if (!content.integer)
                if (const auto v = grammar::parse_timespec(content.bytes)) return *v;
        } else if constexpr (std::is_same_v<V, buffer_handle>) {
            const std::string text = content.integer ? fmt::format("{}", content.value) : content.bytes;
            return zdr::make_shared_buffer_copy(text.data(), text.size());
        }
        fail(content);
        return null_storage_value<V>();
    }
};

} // namespace lookups_detail

// Counts the digits first so that from_chars sees nothing else: "42ms" gives 42, "-5" has no
// leading digit and gives nothing, and "9223372036854775808" is one too large and gives nothing.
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

// from_chars leaves `value` unchanged when a number is out of range, so that case builds its
// infinity or zero from the text instead.
std::optional<double> lookup_double_of_text(std::string_view bytes) noexcept
{
    // from_chars takes no leading '+'; after one, a second sign is no number.
    bool positive = false;
    if (!bytes.empty() && bytes.front() == '+') {
        positive = true;
        bytes.remove_prefix(1);
        // Without this check "+-5" would lose its plus and be read as -5.
        if (!bytes.empty() && (bytes.front() == '-' || bytes.front() == '+')) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    // Nothing matched, which covers empty input too; past this point bytes.front() exists.
    if (end == bytes.data()) return std::nullopt;
    // A magnitude beyond the double range reads as infinity (or zero), as a
    // number written that way means.
    if (ec == std::errc::result_out_of_range) {
        const bool negative = !positive && bytes.front() == '-';
        // A negative exponent marks a number too small rather than too large: "1e-999" gives 0,
        // "-1e999" gives negative infinity. The search stops at `end`, so letters after the number
        // are not taken for its exponent.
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

// `rows` has one item per key row, `names` and `contents` one per distinct name. Conversion runs
// per key row, so an entry named by several rows is read once but converted for each of them.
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
    // Keys "a", "", "b", "a" give names {a, b} and rows {0, -1, 1, 0}. The index is taken from
    // names.size() before the name is added, so it is the position the name then gets.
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
    // When no row names an entry, no request is made; `contents` stays empty, and the -1 in each
    // row keeps the loop below from indexing it.
    if (!names.empty()) {
        const zdr_error_t read = cluster.read_entries(names, contents);
        if (is_failure(read)) return {read, nullptr};
        // The numbers in `rows` were made for `names` but index `contents` below; a reply of
        // another length would put them out of bounds or leave names without their content.
        if (contents.size() != names.size()) return {zdr_e_internal_local, nullptr};
    }

    auto column = make_timestamped_column(lookup_result_type(type));
    converter convert{type, messages};
    std::visit(
        [&](auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                          std::is_same_v<V, zdr::timespec> || std::is_same_v<V, buffer_handle>) {
                // The lambda returns a reference, whatever the value type of the keys, so the
                // timestamps are used in place and not copied.
                const auto& times = std::visit(
                    [](const auto& k) -> const auto& { return k.timestamps; }, keys.values);
                store.reserve(rows.size());
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const std::int64_t at = rows[i];
                    // An entry that failed by itself gives null without reaching the converter, so
                    // it adds no message; a failure of the whole read has already returned above.
                    if (at < 0 || is_failure(contents[static_cast<std::size_t>(at)].result)) {
                        store.push_back(times[i], null_storage_value<V>());
                        continue;
                    }
                    store.push_back(times[i], convert.template convert<V>(contents[static_cast<std::size_t>(at)]));
                }
            }
        },
        column->values);
    // Sorting comes last because times[i] and rows[i] pair up by key position. prepare_one relies
    // on the sort being stable: its keys all carry the null timestamp, so row i of the result
    // still belongs to key i.
    column->sort_by_timestamp();
    return {zdr_e_ok, std::move(column)};
}

namespace prepared_lookups_detail {

// Recurses by the members a node has: operand, first to third, or left and right. One identifier
// other than `$table` makes the whole key non-constant, while an absent node does not. A nested
// lookup is judged by its own key, so a lookup of a lookup of `$table` qualifies.
bool per_table_constant(const expression& value)
{
    static const identifier table_column{"$table"};
    return std::visit(
        [](const auto& held) -> bool {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return held == table_column;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>) {
                return true;
            } else if constexpr (requires { held->operand; }) {
                return held == nullptr || per_table_constant(held->operand);
            } else if constexpr (requires { held->first; }) {
                return held == nullptr || (per_table_constant(held->first) && per_table_constant(held->second) &&
                                           per_table_constant(held->third));
            } else if constexpr (requires { held->left; }) {
                return held == nullptr || (per_table_constant(held->left) && per_table_constant(held->right));
            } else {
                // A node kind whose members match none of the names tested above also lands here
                // and counts as constant, so a new kind that can read columns needs its own
                // branch.
                return true; // literals
            }
        },
        value.storage());
}

// Holds references only, so it is good just for the prepare_lookups call that builds it.
struct preparation {
    std::vector<prepared_lookup>& out;
    const expression_columns& columns;
    const table_value_columns::lookup_reader& read;
    std::vector<std::string>& messages;
};

// One text per table of the evaluated key, with the table index; nothing
// when the key is not one text per table (it is read per row then).
bool key_texts(const expression& key, const expression_columns& columns,
               std::vector<std::pair<std::string, std::int64_t>>& index, std::shared_ptr<timestamped_column>& texts)
{
    // A key that fails to evaluate is no error at this point: false leaves the lookup unprepared.
    const expression_result evaluated = execute_expression(key, columns, false);
    if (is_failure(evaluated.code) || evaluated.columns.empty()) return false;
    texts = make_timestamped_column(result_type::string);
    std::int64_t row = 0;
    for (const table_column& named : evaluated.columns) {
        // Every row of a per-table constant holds the same text: the first.
        if (!named.column || named.column->size() == 0) return false;
        const auto* store = std::get_if<buffer_values>(&named.column->values);
        if (store == nullptr) return false;
        const buffer_handle& text = store->values.front();
        // A null text still takes a row, as empty bytes, so that `row` stays equal to the position
        // in `texts`.
        if (text)
            texts->append_value_at_end(zdr::null_timespec, value_cell::of_bytes(text->data(), text->size()));
        else
            texts->append_value_at_end(zdr::null_timespec, value_cell::of_bytes(nullptr, 0));
        const auto at = std::lower_bound(index.begin(), index.end(), named.table.name,
                                         [](const auto& entry, const std::string& name) { return entry.first < name; });
        // Tables b, a, b take rows 0, 1, 2 and give the index {a: 1, b: 0}; the second b keeps its
        // row in `texts` but is not indexed. Inserting at the lower bound keeps the order that
        // find_prepared_lookup_value searches by.
        if (at == index.end() || at->first != named.table.name) index.insert(at, {named.table.name, row});
        ++row;
    }
    return true;
}

// Success does not mean that an entry was added: a key that cannot be prepared also gives
// zdr_e_ok. The entry joins `out` as the last step, so a failed read leaves no half-filled one
// behind.
zdr_error_t prepare_one(preparation& p, const unary_operation<expression, lookup>& node)
{
    if (!per_table_constant(node.operand)) return zdr_e_ok;
    prepared_lookup entry;
    entry.key = node.operand;
    std::shared_ptr<timestamped_column> keys;
    if (!key_texts(node.operand, p.columns, entry.table_index, keys)) return zdr_e_ok;
    const std::uint8_t type = node.op.type == 255 ? 4 : node.op.type;
    // The reader reports a failure by throwing, while walk passes codes up, so api_exception is
    // translated here; other exceptions pass through.
    try {
        entry.values = p.read(type, keys);
    } catch (const api_exception& e) {
        if (!e.message().empty()) p.messages.push_back(e.message());
        return e.code();
    }
    // The index holds row numbers of `keys`; equal sizes make each of them a valid row of
    // `values`, which find_prepared_lookup_value dereferences without a check.
    if (!entry.values || entry.values->size() != keys->size()) return zdr_e_internal_local;
    p.out.push_back(std::move(entry));
    return zdr_e_ok;
}

// Visits children left to right and stops at the first failure; entries prepared before it stay in
// `out`. Lookups inside a sub-select are not prepared.
zdr_error_t walk(preparation& p, const expression& value)
{
    return std::visit(
        [&](const auto& held) -> zdr_error_t {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, unary_node<expression, lookup>>) {
                return held ? prepare_one(p, *held) : zdr_e_ok; // its key is not walked
            } else if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>) {
                return zdr_e_ok;
            } else if constexpr (requires { held->operand; }) {
                return held ? walk(p, held->operand) : zdr_e_ok;
            } else if constexpr (requires { held->first; }) {
                if (!held) return zdr_e_ok;
                for (const expression* part : {&held->first, &held->second, &held->third})
                    if (const zdr_error_t e = walk(p, *part); is_failure(e)) return e;
                return zdr_e_ok;
            } else if constexpr (requires { held->left; }) {
                if (!held) return zdr_e_ok;
                if (const zdr_error_t e = walk(p, held->left); is_failure(e)) return e;
                return walk(p, held->right);
            } else {
                return zdr_e_ok;
            }
        },
        value.storage());
}

// The null forms return early and leave `out` as constructed: the smallest int64, NaN, a null
// time, and a null or empty buffer. The type is therefore set only together with a value, and an
// entry with empty text reads as null.
lookup_value value_at(const timestamped_column& column, std::size_t row)
{
    lookup_value out;
    std::visit(
        [&](const auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if (row >= store.values.size()) return;
            const V& v = store.values[row];
            if constexpr (std::is_same_v<V, std::int64_t>) {
                if (v == std::numeric_limits<std::int64_t>::min()) return;
                out.value = v;
            } else if constexpr (std::is_same_v<V, double>) {
                if (std::isnan(v)) return;
                out.value = v;
            } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                if (zdr::is_null(v)) return;
                out.value = v;
            } else if constexpr (std::is_same_v<V, buffer_handle>) {
                if (!v || v->size() == 0) return;
                out.value = std::string(reinterpret_cast<const char*>(v->data()), v->size());
            } else {
                return; // arrays are no lookup values
            }
            out.type = column.type;
        },
        column.values);
    return out;
}

} // namespace prepared_lookups_detail

bool is_per_table_constant(const expression& value) { return prepared_lookups_detail::per_table_constant(value); }

zdr_error_t prepare_lookups(std::vector<prepared_lookup>& out, const std::list<client_function>& outputs,
                            const expression_columns& columns, const table_value_columns::lookup_reader& read,
                            std::vector<std::string>& messages)
{
    prepared_lookups_detail::preparation p{out, columns, read, messages};
    for (const client_function& item : outputs)
        if (const zdr_error_t e = prepared_lookups_detail::walk(p, item.expression); is_failure(e)) return e;
    return zdr_e_ok;
}

std::optional<lookup_value> find_prepared_lookup_value(std::span<const prepared_lookup> prepared, const expression& key,
                                                       std::string_view table)
{
    for (const prepared_lookup& entry : prepared) {
        if (!(entry.key == key)) continue;
        // This comparison must order names as the insertion in key_texts does, or the binary
        // search misses tables that are present.
        const auto at = std::lower_bound(entry.table_index.begin(), entry.table_index.end(), table,
                                         [](const auto& e, std::string_view name) { return e.first < name; });
        if (at == entry.table_index.end() || at->first != table) return lookup_value{};
        return prepared_lookups_detail::value_at(*entry.values, static_cast<std::size_t>(at->second));
    }
    return std::nullopt;
}

} // namespace zdr::query
