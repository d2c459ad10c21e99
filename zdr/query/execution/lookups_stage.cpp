/*
 * Installs the run's lookup reader, which throws a failed fetch as an api_exception, the form
 * prepare_one catches.
 */
#include "zdr/query/execution/lookups.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

zdr_error_t set_lookup_reader(select_run& run)
{
    // The cluster is captured by reference, so it must outlive the reader.
    run.lookups = [&cluster = run.cluster, messages = run.messages](std::uint8_t type,
                                                                    const std::shared_ptr<timestamped_column>& keys) {
        lookup_fetch fetched = fetch_lookup_entries(cluster, type, *keys, *messages);
        if (is_failure(fetched.code)) throw_api_exception(fetched.code);
        return std::move(fetched.column);
    };
    return zdr_e_ok;
}

} // namespace zdr::query
