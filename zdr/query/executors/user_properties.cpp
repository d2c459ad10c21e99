// SET, DROP and SHOW USER_PROPERTY: the handle's own properties; nothing is
// sent by these statements.
#include "zdr/client/user_properties.hpp"
#include "zdr/query/executors/result_columns.hpp"
#include "zdr/query/executors/user_statements.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::query {

// The tests run from cheap to dear: the byte length is bounded before the UTF-8 scan, so an
// overlong text gives zdr_e_alias_too_long even when its bytes are malformed. Keys and values
// share the one limit, max_value_size, and an empty value is refused just like an empty key.
zdr_error_t check_user_property_text(std::string_view text, bool key) noexcept
{
    if (text.empty()) return zdr_e_invalid_argument;
    if (text.size() > client::user_properties::max_value_size) return zdr_e_alias_too_long;
    if (!zdr::util::is_valid_utf8(text)) return zdr_e_invalid_argument;
    // Only keys have reserved forms: "..a" and "$a" are refused here, ".a" passes, and "$a" as a
    // value is accepted.
    if (key && (text.starts_with("..") || text.starts_with('$'))) return zdr_e_reserved_alias;
    return zdr_e_ok;
}

zdr_error_t execute_set_user_properties(const user_statement_frame<prepared_set_user_properties>& frame)
{
    // Pairs are checked and put one at a time, not as a unit. If the second of three has an empty
    // value, the first has already been put, the other two are not, and nothing here takes the
    // first back.
    for (const auto& [key, value] : frame.prepared->properties) {
        if (const zdr_error_t code = check_user_property_text(key, true); is_failure(code)) return code;
        if (const zdr_error_t code = check_user_property_text(value, false); is_failure(code)) return code;
        if (const zdr_error_t code = frame.host.properties.put(key, value); is_failure(code)) return code;
    }
    return zdr_e_ok;
}

zdr_error_t execute_drop_user_properties(const user_statement_frame<prepared_user_names>& frame)
{
    for (const std::string& key : frame.prepared->names) {
        // The check runs before the removal, so a reserved key returns zdr_e_reserved_alias and
        // never reaches remove().
        if (const zdr_error_t code = check_user_property_text(key, true); is_failure(code)) return code;
        if (const zdr_error_t code = frame.host.properties.remove(key); is_failure(code)) return code;
    }
    return zdr_e_ok;
}

zdr_error_t execute_show_user_properties(const user_statement_frame<prepared_user_names>& frame)
{
    auto& group = statement_output_group(*frame.result, "$none");
    // Both columns exist before the loop, so an empty name list still gives a two-column result
    // with no rows. `property` is used after `value` is added, so adding a column must not move
    // the earlier ones.
    timestamped_column& property = add_output_column(group, 0, "property", result_type::string);
    timestamped_column& value = add_output_column(group, 1, "value", result_type::string);
    std::string text;
    for (const std::string& key : frame.prepared->names) {
        // The lookup comes before both appends: a failed key adds to neither column, which keeps
        // the two the same length.
        if (const zdr_error_t code = frame.host.properties.get(key, text); is_failure(code)) return code;
        append_text_row(property, key);
        append_text_row(value, text);
    }
    return zdr_e_ok;
}

} // namespace zdr::query
