// The batch push behind zdr_exp_batch_push_with_options (and the query
// engine's INSERT and IMPORT).
//
// In order: validation of the whole batch (nothing is sent for a refused
// batch), timestamp order, a transaction token from the ring, the table
// schemas (given, or inferred from the tables' descriptions), the check that
// rows without timestamps belong to tables that keep none, symbol codes, the
// deduplication columns, the ttl placeholders, the creation of missing
// tables, then the push by mode. The first failing step's code is returned;
// validation failures are thrown as zdr::api_exception (0xc2000018).
//
// Without given schemas, the descriptions are fetched (a read) while the
// rows are validated on an event-loop thread, and the schemas inferred and
// the symbol columns' values collected (and, when the symbol cache holds
// every one of them, turned into codes) as soon as they arrive where the
// batch's records are safe to read: the results and their order stay those
// of the steps above (a refused batch gets validation's refusal), and
// nothing is written to the cluster before validation has passed.
//
// `table_schemas`: null (none given, none wanted back); pointer to null (the
// inferred schemas are handed back, owned by the handle's objects tracker
// under "zdr_exp_batch_push table_schemas"); pointer to non-null (the
// caller's schemas, one per table; only their ttl placeholders are written).
//
// `coded`: the batch's coded symbol columns (coded_symbols.hpp), each pushed
// as the string column of its texts would be.
//
// `in_flight`: a fast or asynchronous-mode push leaves its last batch in
// flight there, for the caller to collect (push_in_flight.hpp); the batch it
// held before is collected first, and its failure is the result, nothing
// sent.
#pragma once

#include <span>

#include "zdr/client/push/coded_symbols.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

class handle;
class push_in_flight;

[[nodiscard]] zdr_error_t exp_batch_push(handle& h, const zdr_exp_batch_options_t& options,
                                         std::span<const zdr_exp_batch_push_table_t> tables,
                                         const zdr_exp_batch_push_table_schema_t** table_schemas,
                                         coded_symbol_columns coded = {}, push_in_flight* in_flight = nullptr);

} // namespace zdr::client
