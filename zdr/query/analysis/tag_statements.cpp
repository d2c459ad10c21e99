/*
 * Registers the entries that a tag statement names or finds, checks the tags, and declares the
 * result columns of GET TAGS. Named tables and FIND results both end up in context.tables, which
 * the tag check and the column declaration then walk, so registration must run before either.
 */
#include "zdr/query/analysis/tag_statements.hpp"

#include <string_view>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

namespace tag_statements_detail {

// A tag of 1 MB is not repeated whole in a message.
std::string shown_tag(const std::string& tag)
{
    constexpr std::size_t shown = 64;
    // A tag of 64 bytes is returned whole, while one of 65 becomes its first 64 bytes plus "...".
    // The cut counts bytes, not characters.
    return tag.size() <= shown ? tag : tag.substr(0, shown) + "...";
}

} // namespace tag_statements_detail

zdr_error_t register_listed_entries(const ast::table_list& tables, analysis_context& context)
{
    if (tables.empty()) return zdr_e_invalid_argument;
    // Counts registrations, not distinct tables: an entry that is both named and found counts
    // twice. Only zero matters, and it is tested after both loops because either source alone is
    // enough.
    std::size_t count = 0;
    for (const table_source& item : tables) {
        const auto* named = std::get_if<named_identifier>(&item);
        // Sources that are not plain names are skipped here; what FIND sources yielded is read
        // from context.find_entries below.
        if (named == nullptr) continue;
        if (const zdr_error_t e = check_table_name(*named, context); is_failure(e)) return e;
        register_table(context, named->name.column_name, named->alias, table_part_from);
        ++count;
    }
    for (const found_entry& entry : context.find_entries[0]) {
        register_table(context, entry.name, {}, table_part_from);
        ++count;
    }
    if (count == 0) return report_rule(context.messages, zdr_e_alias_not_found, "Could not find any table.");
    return zdr_e_ok;
}

zdr_error_t check_tags(analysis_context& context, const std::vector<std::string>& tags)
{
    for (const std::string& tag : tags) {
        // Length is tested first, so an overlong tag that also begins with ".." gets the length
        // message. Exactly max_tag_length bytes are still accepted.
        if (tag.size() > max_tag_length)
            return report_rule(context.messages, zdr_e_alias_too_long, "Tag '{}' is too long (max {} characters).",
                               tag_statements_detail::shown_tag(tag), max_tag_length);
        if (tag.empty()) return report_rule(context.messages, zdr_e_invalid_argument, "Cannot process empty tag.");
        if (tag.starts_with(".."))
            return report_rule(context.messages, zdr_e_invalid_argument, "Cannot process reserved tag '{}'.", tag);
    }
    // Runs only once the whole tag list has passed, so a bad tag is reported ahead of a reserved
    // table name.
    for (const auto& [name, table] : context.tables)
        if (name.starts_with(".."))
            return report_rule(context.messages, zdr_e_invalid_argument, "Cannot process tags for reserved alias '{}'.",
                               name);
    return zdr_e_ok;
}

zdr_error_t declare_get_tags_columns(analysis_context& context)
{
    std::uint64_t n = 0;
    for (const auto& [name, table] : context.tables) {
        client_function item;
        // The table's name serves as a column reference, as the item's text and as the header. For
        // tables a and b this gives columns "a" at position 0 and "b" at position 1.
        item.expression = expression{identifier{name}};
        item.text = name;
        item.output_position = n++;
        context.select_list.push_back(std::move(item));
        context.column_names.push_back(name);
    }
    return zdr_e_ok;
}

} // namespace zdr::query
