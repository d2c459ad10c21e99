// ORDERBOOK over the exchange's order tables.
//
// Rebuilds the book at each time point of the timeline: the engine starts
// from the latest snapshot at or before the range's start (or empty, one day
// before it, when there is none; a snapshot listing or restore that fails
// fails the statement), each step pulls the stored order rows
// between the previous time point and the next (with 10 seconds of overlap,
// filtered by sequence), replays them and writes the book at the time point
// in the statement's mode. A newer snapshot met on the way replaces
// replaying; the engine is stored as a snapshot at most once per 180-second
// period of event time, only when no snapshot of that time exists and only
// when the run started from (or met) a stored snapshot, so later queries
// start closer to their range.
//
// Runs on the query's thread; every remote operation is a synchronous call.
#pragma once

#include <string>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/crypto/coinbase/snapshot.hpp"
#include "zdr/finance/orderbook/order_table_source.hpp"
#include "zdr/finance/orderbook/orderbook_types.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::finance {

class coinbase_orderbook {
public:
    coinbase_orderbook(coinbase::snapshot_store& snapshots, order_table_source source)
        : snapshots_{snapshots}, source_{std::move(source)}
    {}

    // The book table and 0, or the code with an empty table and a text for
    // the user in `message`.
    [[nodiscard]] zdr_error_t run(query::query_result& out, std::string& message, execution_mode mode,
                                  const std::string& product, const orderbook_timeline& timeline,
                                  const level_limit& limit);

    [[nodiscard]] const coinbase::execution_engine& engine() const noexcept { return engine_; }

private:
    struct run_state {
        coinbase::snapshot_list list;
        coinbase::snapshot_list::const_iterator current;
        zdr::timespec checkpoint{0, 0};
        bool from_snapshot = false; // the engine was restored from a stored snapshot
    };

    // One time point: window [from, to). `event_time` receives the latest
    // event time applied (zero when none).
    [[nodiscard]] zdr_error_t step(run_state& state, execution_mode mode, const std::string& product,
                                   const level_limit& limit, zdr::timespec from, zdr::timespec to,
                                   query::query_result& table, zdr::timespec& event_time, std::string& message);

    // Restores a snapshot into the engine; a failure is logged and told.
    [[nodiscard]] zdr_error_t restore(const coinbase::snapshot_ref& snapshot, std::string& message);
    // Pulls the order rows of [from, to) and replays them; `latest` receives
    // the latest event time applied.
    [[nodiscard]] zdr_error_t replay_window(zdr::timespec from, zdr::timespec to, zdr::timespec& latest,
                                            std::string& message);
    // Stores the engine as the snapshot of `latest`'s period when the run
    // may (see above) and none is kept for that period yet.
    void store_checkpoint(run_state& state, const std::string& product, zdr::timespec latest);
    // The range of the time points narrowed to the stored rows; unchanged
    // when their times cannot be read.
    void narrow_to_stored_rows(zdr::timespec& start, zdr::timespec& end);
    // The snapshots of the range and the engine restored from the one the
    // replay starts from; `replay_from` is where the replay begins.
    [[nodiscard]] zdr_error_t start_replay(const std::string& product, zdr::timespec start, zdr::timespec end,
                                           run_state& state, zdr::timespec& replay_from, std::string& message);

    coinbase::snapshot_store& snapshots_;
    order_table_source source_;
    coinbase::execution_engine engine_;
};

// The target after `cursor` (the target just handled): a list gives
// point[count] + 1 ns while count is within it, else event time + 1 ns; a
// stepped range cursor + step; a range without a step the later of cursor
// and the event time, + 1 ns.
[[nodiscard]] zdr::timespec next_time_point(zdr::timespec cursor, zdr::timespec event_time, std::size_t count,
                                            const orderbook_timeline& timeline) noexcept;

} // namespace zdr::finance
