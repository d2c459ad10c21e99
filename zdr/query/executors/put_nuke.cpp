// PUT and NUKE BUCKET.
//
//   PUT      one single-value entry of the statement's kind (blob, integer,
//            double, timestamp, string) with its value, which must be of
//            that kind (0xb1000022 otherwise, NULL included; a blob or
//            string takes a text's bytes, no terminating zero); no expiry;
//            a failure adds "Could not put entry '{}'."
//   NUKE     WITH ID: the bucket entry named as given; FROM TABLE: the table
//            name checked ("Got {} with reserved alias name" and the other
//            name checks, thrown), a general table refused (0xc2000018),
//            then the bucket "..ts.{table}.bkt.{offset:018}"
#include <fmt/format.h>

#include "zdr/client/requests/name_checks.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

zdr_error_t execute_put(query_context& context, const ast::parsed_put& statement)
{
    switch (statement.entry_type) {
    case kernel::entry_type::blob:
    case kernel::entry_type::integer:
    case kernel::entry_type::double_:
    case kernel::entry_type::timestamp:
    case kernel::entry_type::string: break;
    default: return zdr_e_internal_local;
    }
    const auto type = static_cast<std::int8_t>(statement.entry_type);
    const zdr_error_t code = context.host.cluster.put_entry(make_entry_id(statement.name), type, statement.value);
    if (is_failure(code))
        context.statement.messages.push_back(fmt::format("Could not put entry '{}'.", statement.name));
    return code;
}

zdr_error_t execute_nuke(query_context& context, const ast::parsed_nuke& statement)
{
    if (!statement.bucket_id.empty()) {
        const zdr_error_t code = context.host.cluster.nuke_bucket(make_entry_id(statement.bucket_id));
        if (is_failure(code))
            context.statement.messages.push_back(fmt::format("Could not remove bucket '{}'.", statement.bucket_id));
        return code;
    }
    const named_id table = client::validated_named_id(statement.table_name.c_str(), "table");
    if (const zdr_error_t e = context.host.cluster.check_timestamped_table(table); is_failure(e)) return e;
    return context.host.cluster.nuke_bucket(
        make_entry_id(fmt::format("..ts.{}.bkt.{:018}", statement.table_name, statement.offset)));
}

} // namespace zdr::query
