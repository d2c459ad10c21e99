// The symbol codes of an aggregated read's merged groups as their texts.
#pragma once

#include "zdr/query/aggregated_reads.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query::aggregated_select_detail {

// Symbol columns travel as codes: the GROUP BY keys of symbol columns and
// the chosen rows of aggregations over them become their texts (a single
// symbol key makes the groups string-keyed; in packed keys the element
// becomes a text element), so that the result holds strings. The codes are
// asked of the cluster once per symbol table; a code it does not know
// becomes a null text.
[[nodiscard]] zdr_error_t decode_symbols(client::handle& h, aggregated_table_read& t);

} // namespace zdr::query::aggregated_select_detail
