// What column references in value expressions read: the statement's tables
// in list order and, per table, the columns it has computed; beside them what
// the statement fetched from the cluster (row blocks and the tables' column
// descriptions), the facts of the statement that decide the fallback column
// of a reference found nowhere, the version texts and the lookups.
//
// The statement's select state implements expression_columns; table_value_columns
// is the plain in-memory form (computed columns by table, aggregation kind
// and name), which the evaluation of a finished result uses as well. The
// virtuals with a body answer "nothing there" by default, which is what a
// finished result (no fetched rows, no cluster) has.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <optional>
#include <utility>

#include "zdr/query/evaluation/expression/row_blocks.hpp"
#include "zdr/query/evaluation/expression/table_column.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/duration.hpp"

namespace zdr::query {

inline constexpr std::uint8_t no_aggregation_kind = 21;
inline constexpr std::uint8_t array_accum_kind = 38;

struct expression;

// One column of a table as the table's description lists it. Table column
// types: 0 double, 1 blob, 2 int64, 3 timestamp, 4 string, 5 symbol.
struct fetched_column {
    std::string name;
    std::int32_t table_type = -1;
    std::uint64_t id = 0;
};

// What the statement read of one table.
struct fetched_table {
    std::string name;                    // as the statement's table list records it
    std::vector<fetched_column> columns; // sorted by name
    std::vector<row_block> blocks;       // in time order
};

// The facts of the statement that shape the column of a reference found in
// no table, and of the "$" columns of a join.
struct statement_facts {
    bool joins_tables = false;
    // The aggregations run on the cluster (and how many tables they cover).
    bool cluster_aggregations = false;
    std::size_t table_count = 0;
    time::duration group_interval{};
    bool has_grouping_columns = false;
    bool suppress_filling = false;
    // The statement's time ranges; empty for the default single range.
    std::vector<std::pair<zdr::timespec, zdr::timespec>> ranges;
    std::int64_t bucket_origin_ns = 0;
};

// The value a lookup was resolved to before evaluation, for one table:
// `type` -1 and no value when the table is not among the lookup's tables.
struct lookup_value {
    std::int32_t type = -1;
    std::variant<std::monostate, double, std::int64_t, zdr::timespec, std::string> value;
};

class expression_columns {
public:
    virtual ~expression_columns() = default;

    // The tables a reference is searched in, in the statement's order.
    [[nodiscard]] virtual std::span<const table_identity> tables() const = 0;

    // The column `reference` names in `table` under aggregation `kind` (21
    // for none), or null when the table has none.
    [[nodiscard]] virtual std::shared_ptr<timestamped_column> resolve(const table_identity& table, std::uint8_t kind,
                                                                      const identifier& reference) const = 0;

    // The sorted union (each once) of the timestamps of every column computed
    // for `table`; empty when it has none.
    [[nodiscard]] virtual std::vector<zdr::timespec> computed_timestamps(const table_identity& table) const;

    // The timestamps of the statement's first computed column, which the "$"
    // columns of a join take; nothing when it computed no column.
    // A copy shares the rows (row_times).
    [[nodiscard]] virtual std::optional<row_times> joined_timestamps() const;

    // What the statement fetched for `table`, or null.
    [[nodiscard]] virtual const fetched_table* fetched(const table_identity& table) const;

    [[nodiscard]] virtual statement_facts facts() const;

    // The text of the user property "$version"; nothing when the property or
    // the property map is absent.
    [[nodiscard]] virtual std::optional<std::string> api_version() const;
    // The status document (JSON text) of the first node of the ring; nothing
    // when the ring or the node does not answer.
    [[nodiscard]] virtual std::optional<std::string> server_status() const;

    // The lookup of `operand` resolved before evaluation, for `table`;
    // nothing when the statement resolved no lookup of that operand.
    [[nodiscard]] virtual std::optional<lookup_value> preresolved_lookup(const expression& operand,
                                                                         const table_identity& table) const;
    // Looks the column's values up on the cluster as `type` (0 double, 1
    // blob, 2 int64, 3 timestamp, 4 string). Failures are thrown as
    // zdr_error_t; without a cluster: zdr_e_not_implemented.
    [[nodiscard]] virtual std::shared_ptr<timestamped_column>
    remote_lookup(std::uint8_t type, const std::shared_ptr<timestamped_column>& column) const;
};

class table_value_columns final : public expression_columns {
public:
    // Adds `table` to the list (once) and its column `name` under `kind`.
    void add(const std::string& table, const std::string& name, std::shared_ptr<timestamped_column> column,
             std::uint8_t kind = no_aggregation_kind);

    [[nodiscard]] std::span<const table_identity> tables() const override { return tables_; }

    // A column of `table` that references find without the table being one
    // of the list (the "$multitables" columns an ASOF JOIN merged).
    void add_unlisted(const std::string& table, const std::string& name, std::shared_ptr<timestamped_column> column,
                      std::uint8_t kind = no_aggregation_kind);

    // The tables are joined onto `times`: the "$" columns read them
    // (expression_columns::joined_timestamps) and the facts say so.
    void set_joined_timestamps(row_times times) { joined_ = std::move(times); }
    [[nodiscard]] std::optional<row_times> joined_timestamps() const override { return joined_; }
    // The statement's time ranges as the facts give them (empty: the whole
    // time line), which a time-weighted average of the rows covers.
    void set_statement_ranges(std::vector<std::pair<zdr::timespec, zdr::timespec>> ranges)
    {
        ranges_ = std::move(ranges);
    }
    [[nodiscard]] statement_facts facts() const override;

    // In order: the column under (kind, name); for kind 21 the array_accum
    // column; for another kind the plain column aggregated by it. A JSON
    // path reads into a string column's rows.
    [[nodiscard]] std::shared_ptr<timestamped_column> resolve(const table_identity& table, std::uint8_t kind,
                                                              const identifier& reference) const override;
    [[nodiscard]] std::vector<zdr::timespec> computed_timestamps(const table_identity& table) const override;

    // Where lookups read their entries; without one a lookup is refused as
    // not available (0xf3000011).
    using lookup_reader =
        std::function<std::shared_ptr<timestamped_column>(std::uint8_t, const std::shared_ptr<timestamped_column>&)>;
    void set_lookup_reader(lookup_reader reader) { lookup_reader_ = std::move(reader); }

    // Where $api_version and $server_version come from; without them both
    // are absent. The status is asked once and kept.
    using text_source = std::function<std::optional<std::string>()>;
    void set_server_sources(text_source api_version, text_source server_status)
    {
        api_version_ = std::move(api_version);
        server_status_ = std::move(server_status);
    }
    [[nodiscard]] std::optional<std::string> api_version() const override;
    [[nodiscard]] std::optional<std::string> server_status() const override;

    // The lookups resolved before evaluation: `find(operand, table)` gives
    // the value of a prepared lookup, nothing for one read per row.
    using prepared_source =
        std::function<std::optional<lookup_value>(const expression& operand, const table_identity& table)>;
    void set_prepared_lookups(prepared_source find) { prepared_ = std::move(find); }
    [[nodiscard]] std::optional<lookup_value> preresolved_lookup(const expression& operand,
                                                                 const table_identity& table) const override;
    [[nodiscard]] std::shared_ptr<timestamped_column>
    remote_lookup(std::uint8_t type, const std::shared_ptr<timestamped_column>& column) const override;

private:
    using key = std::tuple<std::string, std::uint8_t, std::string>;

    std::vector<table_identity> tables_;
    std::map<key, std::shared_ptr<timestamped_column>> columns_;
    lookup_reader lookup_reader_;
    text_source api_version_;
    text_source server_status_;
    mutable std::optional<std::optional<std::string>> status_; // asked once
    prepared_source prepared_;
    std::optional<row_times> joined_;
    std::vector<std::pair<zdr::timespec, zdr::timespec>> ranges_;
};

} // namespace zdr::query
