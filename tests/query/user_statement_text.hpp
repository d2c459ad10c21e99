// The user, privilege, tag, SHOW and order-book statements as text, for
// golden files: one "key: value" line per member (see statement_text.hpp).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tests/query/select_shape.hpp"
#include "zdr/query/ast/parsed_statement.hpp"

namespace zdr::test {

// Renders one parsed statement as lines of text by dispatching on its record type.
// user_statement_text is the entry point: std::visit hands it the record, and one compile-time
// branch formats that record's members with the small list and flag helpers. Order-book and
// slippage statements both go through orderbook_text, the latter adding its side and amount after
// it. Enum members are printed as numbers, so renumbering an enumerator changes the text even when
// the statement is the same. The format strings fix the order of the lines, and no state is kept
// between calls.
inline std::string quoted_list(const std::vector<std::string>& items)
{
    std::vector<std::string> out;
    // The quotes keep an empty item visible: a list holding a and an empty string gives ['a', ''],
    // while an empty list gives [].
    for (const auto& item : items) out.push_back("'" + item + "'");
    return fmt::format("[{}]", fmt::join(out, ", "));
}

// Keeps three cases apart: an unset optional gives "unchanged", so a statement that says nothing
// about a flag reads differently from one that sets it to false.
inline std::string optional_bool(const std::optional<bool>& value)
{
    return value ? (*value ? "true" : "false") : "unchanged";
}

inline std::string orderbook_text(const zdr::query::ast::parsed_orderbook& o)
{
    std::string out = "subquery:\n" + select_text(o.subquery);
    // get_if returns null unless the variant holds that alternative, so exactly one of the three
    // time lines is written.
    if (const auto* range = std::get_if<zdr::query::grouped_time_interval>(&o.time_definition)) {
        const auto& d = range->group_duration;
        // Years, months and days are printed apart from the exact duration, since a calendar month
        // has no fixed length: one month shows as 0y 1m 0d, 31 days as 0y 0m 31d.
        out += fmt::format("time: [{},{}) step {}y {}m {}d {}\n", point_shape(range->range.begin),
                           point_shape(range->range.end), d.years, d.months, d.days, point_shape(d.exact));
    } else if (const auto* points = std::get_if<std::vector<zdr::timespec>>(&o.time_definition)) {
        std::vector<std::string> shown;
        for (const auto& p : *points) shown.push_back(point_shape(p));
        out += fmt::format("time: points {}\n", fmt::join(shown, ", "));
    } else {
        out += "time: select\n";
    }
    std::vector<long long> offsets;
    for (const auto& ns : o.offsets) offsets.push_back(static_cast<long long>(ns.count()));
    out += fmt::format("offsets: [{}] ns\n", fmt::join(offsets, ", "));
    out += fmt::format("engine: {}\nproduct: '{}'\nmode: {}\n", static_cast<int>(o.engine), o.product,
                       static_cast<int>(o.mode));
    // The three numbers carry no labels; their position alone tells them apart, so keep this
    // order.
    out += fmt::format("level: {} {} {}\n", o.level.max_level, o.level.level_abs_delta, o.level.level_rel_delta);
    return out;
}

// The members of the records above; empty for any other statement.
inline std::string user_statement_text(const zdr::query::ast::parsed_statement& statement)
{
    namespace ast = zdr::query::ast;
    using fmt::format;
    // The lambda names its return type because the branches must agree on one type and the last
    // returns only {}.
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            // if constexpr discards the branches that do not match R. A plain if would not
            // compile, as each record lacks members that other branches read.
            if constexpr (std::is_same_v<R, ast::parsed_show_tables>) {
                return format("max_count: {}\n", r.max_count);
            } else if constexpr (std::is_same_v<R, ast::parsed_show_table> ||
                                 std::is_same_v<R, ast::parsed_show_grants> ||
                                 std::is_same_v<R, ast::parsed_show_disk_usage> ||
                                 std::is_same_v<R, ast::parsed_get_tags>) {
                return format("tables: {}\n", tables_shape(r.tables));
            } else if constexpr (std::is_same_v<R, ast::parsed_attach_tags> ||
                                 std::is_same_v<R, ast::parsed_detach_tags>) {
                return format("tags: {}\ntables: {}\n", quoted_list(r.tags), tables_shape(r.tables));
            } else if constexpr (std::is_same_v<R, ast::parsed_drop_user> ||
                                 std::is_same_v<R, ast::parsed_show_users>) {
                return format("user_names: {}\n", quoted_list(r.user_names));
            } else if constexpr (std::is_same_v<R, ast::parsed_reload_user_config>) {
                return format("file_name: '{}'\n", r.file_name);
            } else if constexpr (std::is_same_v<R, ast::parsed_set_user_properties>) {
                std::vector<std::string> pairs;
                for (const auto& [key, value] : r.properties) pairs.push_back(key + "='" + value + "'");
                return format("properties: [{}]\n", fmt::join(pairs, ", "));
            } else if constexpr (std::is_same_v<R, ast::parsed_drop_user_properties> ||
                                 std::is_same_v<R, ast::parsed_show_user_properties>) {
                return format("keys: [{}]\n", fmt::join(r.keys, ", "));
            } else if constexpr (std::is_same_v<R, ast::parsed_grant> || std::is_same_v<R, ast::parsed_revoke>) {
                return format("privileges: {}\ntables: {}\ngrantees: [{}]\n", static_cast<std::uint64_t>(r.privileges),
                              tables_shape(r.tables), fmt::join(r.grantees, ", "));
            } else if constexpr (std::is_same_v<R, ast::parsed_create_user>) {
                return format("user_name: '{}'\nuid: {}\nuser_security_file: '{}'\nprivileges: {}\nsuperuser: {}\n"
                              "disabled: {}\n",
                              r.user_name, r.uid ? std::to_string(*r.uid) : "none", r.user_security_file,
                              static_cast<std::uint64_t>(r.privileges), r.superuser, r.disabled);
            } else if constexpr (std::is_same_v<R, ast::parsed_alter_user>) {
                // Indexed by the number of the command, so the order must follow the enum: 0 shows
                // add, 1 drop, 2 set. The remainder keeps a non-negative number within the three
                // entries.
                static constexpr const char* commands[] = {"add", "drop", "set"};
                return format("user_names: {}\ncommand: {}\nprivileges: {}\nsuperuser: {}\ndisabled: {}\n",
                              quoted_list(r.user_names), commands[static_cast<int>(r.command) % 3],
                              static_cast<std::uint64_t>(r.privileges), optional_bool(r.superuser),
                              optional_bool(r.disabled));
            } else if constexpr (std::is_same_v<R, ast::parsed_orderbook>) {
                return orderbook_text(r);
            } else if constexpr (std::is_same_v<R, ast::parsed_slippage>) {
                return orderbook_text(r.orderbook) +
                       format("side: {}\namount: {}\n", static_cast<int>(r.side), r.amount);
            } else {
                // A record type without a branch lands here and still compiles, so a new statement
                // yields empty text until it gets a branch above.
                return {};
            }
        },
        statement);
}

} // namespace zdr::test
