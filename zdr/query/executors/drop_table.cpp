#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zdr/log/log.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

// The tables are removed by workers of their own, as many at once as the
// handle's client parallelism allows: each removal is its own round of
// requests, and the cluster serves them independently.

struct drop_run {
    drop_run(query_context& c, bool exists) : context{c}, if_exists{exists} {}

    query_context& context;
    bool if_exists = false;
    std::atomic<std::uint32_t> code{0};
    std::mutex messages_lock;

    void message(std::string text)
    {
        const std::lock_guard guard{messages_lock};
        context.statement.messages.push_back(std::move(text));
    }

    // Never throws: a failure is recorded as the statement's code.
    void drop_one(const statement_table& table) noexcept
    {
        try {
            const zdr_error_t result = context.host.cluster.drop_table(table.table);
            if (result == zdr_e_ok) return;
            if (result == zdr_e_alias_not_found) {
                if (if_exists) return;
                message(fmt::format("Could not find table '{}'.", table.table.name));
                code.store(result);
                return;
            }
            message(fmt::format("Could not drop table '{}'.", table.table.name));
            if (is_failure(result)) code.store(result);
        } catch (const api_exception& e) {
            // The carrier keeps its own code and text (a time-out, a failed
            // check); only a foreign exception becomes the internal code.
            log::detail::log_message(log::level::error, "caught exception: {}", e.what());
            code.store(e.code());
            if (!e.message().empty()) {
                try {
                    message(e.message());
                } catch (...) { // no room for the text: the code still says what failed
                }
            }
        } catch (const std::exception& e) {
            log::detail::log_message(log::level::error, "caught exception: {}", e.what());
            code.store(zdr_e_internal_local);
        } catch (...) {
            log::detail::log_message(log::level::error, "caught unknown exception");
            code.store(zdr_e_internal_local);
        }
    }
};

} // namespace

zdr_error_t execute_drop_table(query_context& context, bool if_exists)
{
    std::vector<const statement_table*> tables;
    for (const auto& [name, table] : context.analysis.tables) tables.push_back(&table);
    drop_run run{context, if_exists};
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < tables.size(); i = next.fetch_add(1)) run.drop_one(*tables[i]);
    };
    // No more workers than tables; the calling thread only waits for them.
    const std::size_t workers =
        std::min(std::max<std::size_t>(context.host.cluster.client_max_parallelism(), 1), tables.size());
    {
        std::vector<std::jthread> pool;
        pool.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) pool.emplace_back(work);
    }
    return static_cast<zdr_error_t>(run.code.load());
}

} // namespace zdr::query
