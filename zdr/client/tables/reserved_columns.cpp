/*
 * Checks column lists against the naming and type rules and turns them into views ready for
 * encoding. Column definitions arrive in three shapes; a small lambda maps each one to
 * column_view, and the shared template check_columns does the rest. Dropped and renamed columns
 * use the name rules alone. The results borrow the caller's text instead of copying it, so the
 * input has to outlive the checked list.
 */
#include "zdr/client/tables/reserved_columns.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "zdr/client/bodies/wire_name.hpp"

namespace zdr::query {

namespace {

using client::with_terminator;

constexpr std::string_view reserved_message = "Got reserved column '{}'.";

[[nodiscard]] bool starts_with_two_dots(std::string_view s) noexcept
{
    return s.size() >= 2 && s[0] == '.' && s[1] == '.';
}

// A column as both checks see it: the name with its terminating zero (empty
// for an empty name), the type byte, the symbol table when present.
struct column_view {
    std::string_view name; // counts the terminating zero unless empty
    std::uint8_t type = 0;
    std::optional<std::string_view> symbol_table;

    // Cuts the last byte without looking at it, so whoever fills name must have counted the
    // terminating zero; a bare "ab" would come back as "a".
    [[nodiscard]] std::string_view bare_name() const noexcept
    {
        return name.empty() ? name : name.substr(0, name.size() - 1);
    }
};

// 0 when the name passes; otherwise the code, with the message appended
// when the name is reserved.
[[nodiscard]] zdr_error_t check_name(std::string_view bare, message_list& messages)
{
    if (!bare.empty() && bare[0] == '$') {
        append_message(messages, reserved_message, bare);
        return zdr_e_reserved_alias;
    }
    // An empty name is refused without a message, since there is no name to put into one.
    if (bare.empty()) return zdr_e_invalid_argument;
    if (starts_with_two_dots(bare)) {
        append_message(messages, reserved_message, bare);
        return zdr_e_reserved_alias;
    }
    return zdr_e_ok;
}

// Works in two passes. The first looks at `$timestamp` alone, so its misuse is reported ahead of a
// fault in any other column, even one that stands earlier in the list. The second checks the rest
// and builds the output. view_of is called again in each pass and must give the same view both
// times.
template <typename Columns, typename View>
[[nodiscard]] check_result<std::vector<checked_column>> check_columns(const Columns& columns, View&& view_of,
                                                                      message_list& messages)
{
    constexpr auto timestamp_type = static_cast<std::uint8_t>(kernel::column_type::timestamp);
    bool timestamp_seen = false;
    for (const auto& c : columns) {
        const column_view v = view_of(c);
        if (v.bare_name() != timestamp_column_name) continue;
        if (v.type != timestamp_type) {
            append_message(messages, "The type of the reserved column '{}' must be TIMESTAMP.", timestamp_column_name);
            return std::unexpected(zdr_e_invalid_argument);
        }
        if (timestamp_seen) {
            append_message(messages, "The reserved column '{}' must be unique.", timestamp_column_name);
            return std::unexpected(zdr_e_invalid_argument);
        }
        timestamp_seen = true;
    }

    std::vector<checked_column> out;
    out.reserve(std::size(columns));
    for (const auto& c : columns) {
        const column_view v = view_of(c);
        // The range is tested on the raw byte, before the cast below makes an enumerator of it.
        if (v.type > static_cast<std::uint8_t>(kernel::column_type::symbol))
            return std::unexpected(zdr_e_invalid_argument);
        // This skip has to come before check_name, which would refuse the name for its leading
        // '$'.
        if (v.bare_name() == timestamp_column_name) continue;
        if (const zdr_error_t e = check_name(v.bare_name(), messages); e != zdr_e_ok) return std::unexpected(e);
        // A symbol table that is present but empty fails here without a message. One that is
        // absent gets past this step and, for a symbol column, fails further down with a message.
        if (v.symbol_table) {
            if (const zdr_error_t e = check_name(*v.symbol_table, messages); e != zdr_e_ok) return std::unexpected(e);
        }
        const auto type = static_cast<kernel::column_type>(v.type);
        const std::string_view table = v.symbol_table.value_or(std::string_view{});
        out.push_back(checked_column{v.name, type, table});
        if (type == kernel::column_type::symbol && table.empty()) {
            append_message(messages, "Expected symbol table name for column '{}'.", v.bare_name());
            return std::unexpected(zdr_e_invalid_argument);
        }
        if (type != kernel::column_type::symbol && !table.empty()) return std::unexpected(zdr_e_invalid_argument);
    }
    // Compares the finished list as a whole. `$timestamp` is no longer in it, which is why the
    // first pass has to count that column itself.
    if (!column_names_unique(out.data(), out.data() + out.size())) return std::unexpected(zdr_e_invalid_argument);
    return out;
}

// The length includes the terminating zero: "ab" gives a view of 3 bytes. This is the form that
// column_view expects for its name.
[[nodiscard]] std::string_view text_view(const char* text) noexcept
{
    return text == nullptr ? std::string_view{} : std::string_view{text, std::strlen(text) + 1};
}

// Unlike text_view, the view leaves the terminating zero out, because check_name and the checked
// list take symbol table names bare.
[[nodiscard]] std::optional<std::string_view> symbol_text(const char* text) noexcept
{
    if (text == nullptr || text[0] == '\0') return std::nullopt;
    return std::string_view{text};
}

} // namespace

void append_message(message_list& messages, std::string_view format, std::string_view argument)
{
    // fmt::runtime is needed because the template is not a compile-time constant here; a malformed
    // one shows up as an exception at run time, not as a build error.
    messages.push_back(fmt::format(fmt::runtime(format), argument));
}

check_result<std::vector<checked_column>> check_column_definitions(std::span<const column_description> definitions,
                                                                   message_list& messages)
{
    return check_columns(
        definitions,
        [](const column_description& d) {
            column_view v;
            v.name = d.name.empty() ? std::string_view{} : with_terminator(d.name);
            v.type = static_cast<std::uint8_t>(d.type);
            if (d.symbol_table) v.symbol_table = std::string_view{*d.symbol_table};
            return v;
        },
        messages);
}

// Every '$' name is refused, `$timestamp` included, so that column cannot be dropped. Repeated
// names are passed on as they are.
check_result<std::vector<std::string_view>> check_dropped_columns(std::span<const std::string> names,
                                                                  message_list& messages)
{
    std::vector<std::string_view> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (const zdr_error_t e = check_name(name, messages); e != zdr_e_ok) return std::unexpected(e);
        out.push_back(with_terminator(name));
    }
    return out;
}

check_result<std::vector<std::pair<std::string_view, std::string_view>>>
check_renamed_columns(std::span<const std::pair<std::string, std::string>> renames, message_list& messages)
{
    std::vector<std::pair<std::string_view, std::string_view>> out(renames.size());
    for (std::size_t i = 0; i < renames.size(); ++i) {
        const auto& [old_name, new_name] = renames[i];
        // The old name repeats only two of check_name's rules, because calling it would also
        // refuse a leading '$'. The new name gets the full check.
        if (old_name.empty()) return std::unexpected(zdr_e_invalid_argument);
        if (starts_with_two_dots(old_name)) {
            append_message(messages, reserved_message, old_name);
            return std::unexpected(zdr_e_reserved_alias);
        }
        if (const zdr_error_t e = check_name(new_name, messages); e != zdr_e_ok) return std::unexpected(e);
        out[i] = {with_terminator(old_name), with_terminator(new_name)};
    }
    return out;
}

// Sorts pointers to the columns, not the columns, so the caller's order is kept while equal names
// end up side by side and one pass over neighbours finds them.
bool column_names_unique(const checked_column* first, const checked_column* last)
{
    if (last - first < 2) return true;
    std::vector<const checked_column*> sorted;
    sorted.reserve(static_cast<std::size_t>(last - first));
    for (const checked_column* c = first; c != last; ++c) sorted.push_back(c);
    // Names count their terminating zero, so a proper prefix sorts first and
    // is never taken for an equal name.
    std::sort(sorted.begin(), sorted.end(),
              [](const checked_column* a, const checked_column* b) { return a->name < b->name; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i - 1]->name == sorted[i]->name) return false;
    return true;
}

} // namespace zdr::query

namespace zdr::client {

// The helpers used here sit in the unnamed namespace of zdr::query, so they can be reached only
// from within this translation unit.
query::check_result<std::vector<query::checked_column>> check_column_infos(std::span<const column_info_text> columns,
                                                                           query::message_list& messages)
{
    return query::check_columns(
        columns,
        [](const column_info_text& c) {
            query::column_view v;
            v.name = (c.name == nullptr || c.name[0] == '\0') ? std::string_view{} : query::text_view(c.name);
            // Out-of-range values become 255 before the cast to a byte; otherwise 256 would wrap
            // to 0 and could pass for a real type.
            v.type = (c.type < 0 || c.type > 255) ? 255 : static_cast<std::uint8_t>(c.type);
            v.symbol_table = query::symbol_text(c.symbol_table);
            return v;
        },
        messages);
}

query::check_result<std::vector<query::checked_column>>
check_column_infos(std::span<const zdr_exp_batch_push_column_schema_t> columns, query::message_list& messages)
{
    return query::check_columns(
        columns,
        [](const zdr_exp_batch_push_column_schema_t& c) {
            query::column_view v;
            v.name = (c.name == nullptr || c.name[0] == '\0') ? std::string_view{} : query::text_view(c.name);
            // Widened to a signed type first, so that the test for negative values works whatever
            // integer type lies beneath the field.
            const auto t = static_cast<long long>(c.data_type);
            v.type = (t < 0 || t > 255) ? 255 : static_cast<std::uint8_t>(t);
            v.symbol_table = query::symbol_text(c.symtable);
            return v;
        },
        messages);
}

} // namespace zdr::client
