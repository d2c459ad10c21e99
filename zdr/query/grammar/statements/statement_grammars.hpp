// The statement grammars that the grammar "query" dispatches to, each built
// in its own translation unit behind one function. The query grammar holds
// them type-erased, so its own unit (and everyone who includes its header)
// parses none of their Spirit headers.
//
// A statement grammar parses a statement from its first character: on a
// match it moves `first` past the statement and puts the record into `out`;
// otherwise both are unchanged. Syntax errors leave it as expectation
// failures. The grammar names what it expects in `*context`, which must
// outlive it.
#pragma once

#include <memory>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/iterator.hpp"

namespace zdr::query::grammar {

struct error_context;

class statement_grammar {
public:
    using run_function = bool (*)(const void* rule, iterator& first, iterator last, ast::parsed_statement& out);

    // `rule` points into the grammar that keeps it alive.
    statement_grammar(std::shared_ptr<const void> rule, run_function run) noexcept : rule_{std::move(rule)}, run_{run}
    {}

    bool run(iterator& first, iterator last, ast::parsed_statement& out) const
    {
        return run_(rule_.get(), first, last, out);
    }

private:
    std::shared_ptr<const void> rule_;
    run_function run_;
};

statement_grammar make_select_grammar(error_context* context);

// Table and data statements.
statement_grammar make_alter_table_grammar(error_context* context);
statement_grammar make_analyze_grammar(error_context* context);
statement_grammar make_copy_grammar(error_context* context);
statement_grammar make_create_aggregated_table_grammar(error_context* context);
statement_grammar make_create_table_grammar(error_context* context);
statement_grammar make_delete_grammar(error_context* context);
statement_grammar make_drop_table_grammar(error_context* context);
statement_grammar make_import_grammar(error_context* context);
statement_grammar make_insert_grammar(error_context* context);
statement_grammar make_nuke_grammar(error_context* context);
statement_grammar make_put_grammar(error_context* context);
statement_grammar make_repair_table_grammar(error_context* context);
statement_grammar make_trim_table_grammar(error_context* context);
statement_grammar make_update_grammar(error_context* context);

// The SHOW statements.
statement_grammar make_show_disk_usage_grammar(error_context* context);
statement_grammar make_show_grants_grammar(error_context* context);
statement_grammar make_show_table_grammar(error_context* context);
statement_grammar make_show_tables_grammar(error_context* context);
statement_grammar make_show_user_grammar(error_context* context);
statement_grammar make_show_user_properties_grammar(error_context* context);
statement_grammar make_show_users_grammar(error_context* context);

// Tags, users, user properties and privileges.
statement_grammar make_attach_tags_grammar(error_context* context);
statement_grammar make_detach_tags_grammar(error_context* context);
statement_grammar make_get_tags_grammar(error_context* context);
statement_grammar make_drop_user_grammar(error_context* context);
statement_grammar make_drop_user_properties_grammar(error_context* context);
statement_grammar make_set_user_properties_grammar(error_context* context);
statement_grammar make_reload_user_config_grammar(error_context* context);
statement_grammar make_grant_grammar(error_context* context);
statement_grammar make_revoke_grammar(error_context* context);
statement_grammar make_create_user_grammar(error_context* context);
statement_grammar make_alter_user_grammar(error_context* context);

// The order-book statements.
statement_grammar make_orderbook_grammar(error_context* context);
statement_grammar make_slippage_grammar(error_context* context);

} // namespace zdr::query::grammar
