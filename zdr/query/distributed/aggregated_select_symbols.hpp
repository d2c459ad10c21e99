// The symbol codes of an aggregated read's merged groups as their texts.
#pragma once

#include <cstddef>
#include <functional>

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
// `run_jobs(count, job)` runs job(0) .. job(count - 1), perhaps several at
// once, and returns when all are done: the aggregations' maps are decoded
// as jobs of their own.
using decode_jobs = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;
// With `keep_codes`, the int64 keys of a single symbol GROUP BY column stay
// codes, their texts in t.key_codes (aggregated_table_read): the filing
// lists the groups in text order through them, or rewrites the keys with
// place_key_code_texts.
[[nodiscard]] zdr_error_t decode_symbols(client::handle& h, aggregated_table_read& t, bool keep_codes = false,
                                         const decode_jobs& run_jobs = {});

// The int64 keys that decode_symbols left as codes (t.key_codes) rewritten
// as their texts, as decode_symbols would have without keep_codes; nothing
// when t.key_codes is null. The maps are rewritten as jobs of `run_jobs`
// where there are many groups.
void place_key_code_texts(aggregated_table_read& t, const decode_jobs& run_jobs = {});

} // namespace zdr::query::aggregated_select_detail
