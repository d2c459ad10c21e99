#include "zdr/client/push/batch_push.hpp"

#include "zdr/client/handle.hpp"
#include "zdr/client/push/batch_validation.hpp"
#include "zdr/client/push/sorted_batch.hpp"

namespace zdr::client {

zdr_error_t exp_batch_push(handle& h, const zdr_exp_batch_options_t& options,
                           std::span<const zdr_exp_batch_push_table_t> tables,
                           const zdr_exp_batch_push_table_schema_t** table_schemas)
{
    (void)table_schemas;
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (!validate_batch(options, tables)) return zdr_e_ok;
    const auto sorted = sort_batch_by_timestamp(tables);
    if (sorted) tables = sorted->tables();
    return zdr_e_not_implemented;
}

} // namespace zdr::client
