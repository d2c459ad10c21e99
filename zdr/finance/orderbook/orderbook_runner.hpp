// ORDERBOOK and SLIPPAGE statements: their options turned into an engine's
// inputs, the engine chosen, run and its table handed back.
//
//   engine     modes                                      source
//   COINBASE   TOP, FULL, COLLAPSED                       the exchange's order tables
//                                                         and the snapshot blobs
//   CURRENEX   TOP, FULL, COLLAPSED, COLLAPSED_DIFF_ONLY  one order-event table
//   other pairs: refused, 0xf3000011
//
// The time definition is a range with its step, or a list of time points
// (sorted, without duplicates; OFFSETS add t + o for every point t); the
// rows of a SELECT as time points are refused (0xf3000011).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zdr/finance/crypto/coinbase/snapshot.hpp"
#include "zdr/finance/orderbook/orderbook_types.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/dispatch/orderbook_statements.hpp"
#include "zdr/query/result/query_result.hpp"

namespace zdr::query {
class cluster_operations;
}

namespace zdr::finance {

// Sorts ascending, removes duplicates, then removes the zeros.
void normalize_offsets(std::vector<std::chrono::nanoseconds>& offsets);

// The most time points one ORDERBOOK (or the ORDERBOOK of a SLIPPAGE) may
// write a book at: each point costs a read of the order tables, so a longer
// statement is refused before any work (0xb2000040).
inline constexpr std::uint64_t max_orderbook_time_points = 100'000;

// The number of time points a time definition asks for, saturating: a
// list's points times (1 + the offsets), a range with a positive step the
// points start + k x step before its end (at least 1), any other range 1.
// Offsets are counted as given (normalize them first).
[[nodiscard]] std::uint64_t orderbook_time_point_count(const query::ast::orderbook_time_definition& definition,
                                                       const std::vector<std::chrono::nanoseconds>& offsets) noexcept;

// The timeline of a time definition; none for the rows of a SELECT. The
// statement's list is sorted and deduplicated in place.
[[nodiscard]] std::optional<orderbook_timeline>
make_orderbook_timeline(query::ast::orderbook_time_definition& definition,
                        const std::vector<std::chrono::nanoseconds>& offsets);

// The replay range of the order-event engine: the timeline's range with its
// start moved back to the latest 22:30:00 UTC not later than it (to the
// previous midnight when that equals the end).
[[nodiscard]] std::pair<zdr::timespec, zdr::timespec> event_replay_range(const orderbook_timeline& timeline) noexcept;

// Runs an ORDERBOOK statement into `result`; on failure `message` says why.
[[nodiscard]] zdr_error_t run_orderbook_statement(query::cluster_operations& cluster,
                                                  coinbase::snapshot_store& snapshots,
                                                  query::ast::parsed_orderbook& statement, query::query_result& result,
                                                  std::string& message);

// The runner the query entry calls.
class finance_orderbook_statements final : public query::orderbook_statements {
public:
    finance_orderbook_statements(query::cluster_operations& cluster, coinbase::snapshot_store& snapshots) noexcept
        : cluster_{cluster}, snapshots_{snapshots}
    {}

    [[nodiscard]] zdr_error_t run_orderbook(query::ast::parsed_orderbook& statement, query::query_result& result,
                                            std::vector<std::string>& messages) override;
    [[nodiscard]] zdr_error_t run_slippage(query::ast::parsed_slippage& statement, query::query_result& result,
                                           std::vector<std::string>& messages) override;

private:
    query::cluster_operations& cluster_;
    coinbase::snapshot_store& snapshots_;
};

} // namespace zdr::finance
