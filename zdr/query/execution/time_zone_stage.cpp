/*
 * Converts the run's output to its zone in place and returns zdr_e_ok.
 */
#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

zdr_error_t shift_output_to_zone(select_run& run)
{
    convert_result_to_zone(run.output, run.zone);
    return zdr_e_ok;
}

} // namespace zdr::query
