#include "zdr/query/run_query.hpp"

namespace zdr::query {

// TEMPORARY until the engine behind it lands: every query answers
// "The requested operation is not yet available." without a result.
zdr_error_t run_query(client::handle &, const char *, const char *, zdr_query_result_t ** result)
{
    if (result != nullptr)
        *result = nullptr;
    return zdr_e_not_implemented;
}

} // namespace zdr::query
