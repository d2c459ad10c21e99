// FIND table sources need no read of their own: analysis ran every FIND and
// entered the tables it found as tables of the statement, so the read stage
// after this one reads them with the named tables, each once, and the
// conditions are folded for each of them like for a named table (`$table`
// among them).
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

zdr_error_t read_find_sources(select_run&) { return zdr_e_ok; }

} // namespace zdr::query
