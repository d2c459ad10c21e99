// Reads the exchange's order tables (one per side, as the feed handler
// writes them) for an order-book replay.
//
// For one time range every table gives the columns sequence, order_id, type,
// reason, price, size and funds in one read; each row is labelled with the
// side its table stands for (a buy table: its name holds "buy"), each
// table's rows are ordered by sequence and the tables are merged into one
// set in that order (order_columns.hpp), which the engine's replay applies:
// the replay only ever moves forward in sequence.
//
// A read's rows come chunk by chunk as each reply is received and go from
// the reply's bytes straight into small pieces of the replay's kinds (symbol
// columns as their codes until the read ends), one piece a chunk; the pieces
// are then laid out in time order into one set reserved to its rows, each
// freed once copied, and their room given back to the system every MiB or
// so. So a pull holds about one copy of the rows it reads, never decoded
// replies, result columns and the set together.
//
// Everything runs on the query's thread through the query port.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/finance/order_columns.hpp"
#include "zdr/finance/orderbook/orderbook_types.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {
class cluster_operations;
}

namespace zdr::finance {

using time_span = std::pair<zdr::timespec, zdr::timespec>; // [begin, end)

// What the last pull held: the rows it gave, the bytes of those rows in the
// set's columns, and the most bytes of rows it held at once on the way (its
// pieces, the chunk being taken and the sets being built, each column
// counted by its elements).
struct order_pull_stats {
    std::size_t rows = 0;
    std::size_t row_bytes = 0;
    std::size_t peak_bytes = 0;
};

class order_table_source {
public:
    order_table_source(query::cluster_operations& cluster, std::vector<named_id> tables)
        : cluster_{cluster}, tables_{std::move(tables)}
    {}

    // The rows of every table within [begin, end): on success an empty set
    // (no table has a row there) or nine columns ordered by sequence. On failure the code and an empty set.
    [[nodiscard]] zdr_error_t pull(time_span range, order_columns& out);

    // One table's rows (nine columns, maybe of length 0), ordered.
    [[nodiscard]] zdr_error_t pull_table(const named_id& table, time_span range, order_columns& out);

    // The first and the last row time of the "sequence" column over all
    // tables within the range. A table without such rows fails the call
    // (0xa3000031), as does any failed request; when a node refused the
    // read, `refusal` holds what the user reads of it (the table, the
    // aggregations asked and the node's own error), else it is left empty.
    [[nodiscard]] zdr_error_t sequence_time_span(time_span range, zdr::timespec& first, zdr::timespec& last,
                                                 std::string& refusal);

    [[nodiscard]] const std::vector<named_id>& tables() const noexcept { return tables_; }

    [[nodiscard]] const order_pull_stats& last_pull() const noexcept { return stats_; }

private:
    friend class order_rows_sink;

    // The bytes of rows held now, and the most since the pull began.
    void hold(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept;

    query::cluster_operations& cluster_;
    std::vector<named_id> tables_;
    order_pull_stats stats_;
    std::size_t held_ = 0;
};

// The order ids of a fetched text column read into bytes (bytes marked
// invalid for a text that is no id). A buffer without bytes is the empty
// text; one trailing zero byte is not part of the text.
[[nodiscard]] std::vector<order_id_bytes> read_order_ids(std::span<const std::shared_ptr<const zdr::buffer>> buffers);

// True when the table stands for the buy side: its name holds "buy"
// (case-sensitive).
[[nodiscard]] bool is_buy_table(std::string_view name) noexcept;

} // namespace zdr::finance
