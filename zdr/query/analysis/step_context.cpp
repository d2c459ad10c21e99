/*
 * Turns the name of a feature into its refusal: the message and the failure code together.
 */
#include "zdr/query/analysis/step_context.hpp"

#include "zdr/query/analysis/analysis_report.hpp"

namespace zdr::query {

zdr_error_t refuse_not_supported_yet(std::vector<std::string>& messages, std::string_view feature)
{
    return report_rule(messages, zdr_e_not_implemented, "{} is not supported yet.", feature);
}

} // namespace zdr::query
