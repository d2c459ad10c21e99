// The statement records in the order of parsed_statement, for code that
// declares or defines one function per statement kind:
//
//   #define DECLARE(record) zdr_error_t run(const ast::record & statement);
//   ZDR_QUERY_FOR_EACH_STATEMENT(DECLARE)
#pragma once

#include "zdr/query/ast/parsed_statement.hpp"

// The expansion is 34 uses of X with nothing between them, so X must supply its own semicolon,
// comma or body. With the DECLARE shown above, the first entry becomes "zdr_error_t run(const
// ast::parsed_alter_table & statement);". Names are passed unqualified, which lets X paste or
// stringize them but leaves it to add the namespace. The list is kept by hand: a record added to
// the parsed_statement variant needs an entry at the same position here, or generated code skips
// that kind. A // comment inside the list would swallow all later entries, because the backslashes
// join the lines first.
#define ZDR_QUERY_FOR_EACH_STATEMENT(X)                                                                                \
    X(parsed_alter_table)                                                                                              \
    X(parsed_alter_user)                                                                                               \
    X(parsed_analyze)                                                                                                  \
    X(parsed_attach_tags)                                                                                              \
    X(parsed_copy_select)                                                                                              \
    X(parsed_create_aggregated_table)                                                                                  \
    X(parsed_create_table)                                                                                             \
    X(parsed_create_user)                                                                                              \
    X(parsed_delete)                                                                                                   \
    X(parsed_detach_tags)                                                                                              \
    X(parsed_drop_table)                                                                                               \
    X(parsed_drop_user)                                                                                                \
    X(parsed_drop_user_properties)                                                                                     \
    X(parsed_get_tags)                                                                                                 \
    X(parsed_grant)                                                                                                    \
    X(parsed_import_table)                                                                                             \
    X(parsed_insert_table)                                                                                             \
    X(parsed_nuke)                                                                                                     \
    X(parsed_orderbook)                                                                                                \
    X(parsed_put)                                                                                                      \
    X(parsed_reload_user_config)                                                                                       \
    X(parsed_repair_table)                                                                                             \
    X(parsed_revoke)                                                                                                   \
    X(parsed_select)                                                                                                   \
    X(parsed_set_user_properties)                                                                                      \
    X(parsed_show_disk_usage)                                                                                          \
    X(parsed_show_grants)                                                                                              \
    X(parsed_show_table)                                                                                               \
    X(parsed_show_tables)                                                                                              \
    X(parsed_show_user_properties)                                                                                     \
    X(parsed_show_users)                                                                                               \
    X(parsed_slippage)                                                                                                 \
    X(parsed_trim)                                                                                                     \
    X(parsed_update)
