/*
 * Turns a statement code into its words with one switch and no state. The views returned point at
 * string literals, so they stay valid for the whole run and need no copy.
 */
#include "zdr/query/statement_kind.hpp"

namespace zdr::query {

std::string_view statement_kind_text(statement_kind kind) noexcept
{
    // There is no default label, so compilers that check switches over enums can report an
    // enumerator added without a text.
    switch (kind) {
    // An INSERT ... SELECT still carries this kind during analysis, so it reads as "SELECT" there.
    case statement_kind::select: return "SELECT";
    case statement_kind::insert: return "INSERT";
    case statement_kind::create_table: return "CREATE TABLE";
    case statement_kind::drop_table: return "DROP TABLE";
    case statement_kind::alter_table: return "ALTER TABLE";
    case statement_kind::grant: return "GRANT";
    case statement_kind::revoke: return "REVOKE";
    case statement_kind::delete_: return "DELETE";
    case statement_kind::show_grants: return "SHOW GRANTS";
    case statement_kind::show_disk_usage: return "SHOW DISK_USAGE";
    case statement_kind::show_tables: return "SHOW TABLES";
    case statement_kind::update: return "UPDATE";
    case statement_kind::nuke: return "NUKE";
    case statement_kind::analyze: return "ANALYZE";
    case statement_kind::show_table: return "SHOW TABLE";
    case statement_kind::trim_table: return "TRIM TABLE";
    case statement_kind::reload_user_config: return "RELOAD USER CONFIG";
    case statement_kind::put: return "PUT";
    case statement_kind::create_aggregated_table: return "CREATE AGGREGATED TABLE";
    case statement_kind::attach_tags: return "ATTACH TAGS";
    case statement_kind::detach_tags: return "DETACH TAGS";
    case statement_kind::get_tags: return "GET TAGS";
    case statement_kind::create_user: return "CREATE USER";
    case statement_kind::drop_user: return "DROP USER";
    case statement_kind::alter_user: return "ALTER USER";
    case statement_kind::show_users: return "SHOW USERS";
    case statement_kind::import: return "IMPORT";
    case statement_kind::repair_table: return "REPAIR TABLE";
    case statement_kind::copy: return "COPY";
    // The enumerators for user properties are plural, but the texts use the singular keyword.
    case statement_kind::set_user_properties: return "SET USER_PROPERTY";
    case statement_kind::drop_user_properties: return "DROP USER_PROPERTY";
    case statement_kind::show_user_properties: return "SHOW USER_PROPERTY";
    case statement_kind::none: break;
    }
    // The enum has a fixed underlying type, so it can hold a value with no enumerator: 5 matches
    // no case and ends here, just as none does.
    return "no statement";
}

} // namespace zdr::query
