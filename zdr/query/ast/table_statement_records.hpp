// Records of the table-definition, data and maintenance statements: what a
// statement grammar fills and statement analysis and the executors read.
//
// Members keep the defaults below when the text leaves them out: a condition
// defaults to TRUE (every row), a table list to no table, time ranges to
// the range a statement without IN covers.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/client/tables/column_description.hpp"
#include "zdr/query/ast/aggregated_table_function.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/ast/window.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/util/kernel_types.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::query {

struct column_renaming {
    std::string old_name;
    std::string new_name;

    friend bool operator==(const column_renaming&, const column_renaming&) = default;
};

// WHERE DUPLICATE of DELETE.
enum class duplicate_type : std::int32_t {
    none = 0,    // no WHERE DUPLICATE clause
    all = 1,     // over all columns
    columns = 2, // over the listed columns
};

} // namespace zdr::query

namespace zdr::query::ast {

// The level limits of ORDERBOOK; the engine takes the first one given:
// max_level when not 0, else a delta that is 0 or more.
struct orderbook_level {
    std::uint64_t max_level = 0;
    double level_abs_delta = -1.0;
    double level_rel_delta = -1.0;

    friend bool operator==(const orderbook_level&, const orderbook_level&) = default;
};

// When the book is wanted: one range with its step (a single time point t
// reads as [t, t + 1 ns) with a zero step), a list of time points, or the
// rows of a SELECT.
using orderbook_time_definition = std::variant<grouped_time_interval, std::vector<zdr::timespec>, parsed_select>;

struct parsed_orderbook {
    parsed_select subquery;
    orderbook_time_definition time_definition;
    std::vector<std::chrono::nanoseconds> offsets; // OFFSETS, as written
    zdr::finance::execution_engine_type engine{};
    std::string product;
    zdr::finance::execution_mode mode{};
    orderbook_level level;

    friend bool operator==(const parsed_orderbook&, const parsed_orderbook&) = default;
};

struct parsed_alter_table {
    table_list tables;
    std::vector<column_description> added_columns; // ADD
    std::vector<std::string> dropped_columns;      // DROP COLUMN
    std::vector<column_renaming> column_renamings; // RENAME COLUMN
    std::int64_t ttl = 0;                          // SET TTL

    friend bool operator==(const parsed_alter_table&, const parsed_alter_table&) = default;
};

struct parsed_analyze {
    std::vector<std::string> columns; // empty for "*"
    table_list tables;                // FROM
    time_ranges_clause time_ranges;   // IN

    friend bool operator==(const parsed_analyze&, const parsed_analyze&) = default;
};

struct parsed_copy_select {
    parsed_select select;
    std::string output_path; // INTO
    file_format_args format; // FORMAT
    bool overwrite = true;   // OVERWRITE [[=] TRUE | FALSE]

    friend bool operator==(const parsed_copy_select&, const parsed_copy_select&) = default;
};

struct parsed_create_aggregated_table {
    bool if_not_exists = false;
    std::string table_name;
    std::vector<column_description> columns;
    std::uint64_t sample_size = 0;
    std::int64_t watermark = 0;
    std::vector<std::string> tags;
    std::int64_t ttl = 0; // seconds
    std::vector<std::string> partition_columns;
    window_extent window_size = std::uint64_t{0};
    window_extent hop_size = std::uint64_t{0};
    std::list<aggregated_table_function> functions; // AS SELECT

    friend bool operator==(const parsed_create_aggregated_table&, const parsed_create_aggregated_table&) = default;
};

// CREATE TABLE [IF NOT EXISTS] name (column, ...) [SHARD_SIZE [=] d | INFINITE]
// [WITH TAGS = ['tag', ...]] [TTL [=] d] | ... AS SELECT ...
// Exactly one of `columns` (non-empty) and `select` is present in a record
// the grammar yields.
struct parsed_create_table {
    static constexpr std::chrono::milliseconds default_shard_size{86'400'000}; // one day
    static constexpr std::chrono::milliseconds infinite_shard_size{std::numeric_limits<std::int64_t>::max()};

    bool if_not_exists = false;
    std::string table_name;
    std::vector<column_description> columns;
    std::chrono::milliseconds shard_size{0}; // the grammar stores default_shard_size when absent
    std::vector<std::string> tags;
    std::chrono::seconds ttl{0};
    std::optional<parsed_select> select;

    friend bool operator==(const parsed_create_table&, const parsed_create_table&) = default;
};

struct parsed_where_duplicate {
    duplicate_type kind = duplicate_type::none;
    std::vector<std::string> columns;

    friend bool operator==(const parsed_where_duplicate&, const parsed_where_duplicate&) = default;
};

struct parsed_delete {
    table_list tables;              // FROM
    time_ranges_clause time_ranges; // IN
    parsed_where_duplicate duplicates;
    conditional_expression condition{true}; // WHERE

    friend bool operator==(const parsed_delete&, const parsed_delete&) = default;
};

struct parsed_drop_table {
    bool if_exists = false;
    table_list tables;

    friend bool operator==(const parsed_drop_table&, const parsed_drop_table&) = default;
};

struct parsed_import_table {
    std::string table_name;
    file_format_args format;
    std::int32_t deduplication = 0; // a zdr_exp_batch_deduplication_mode_t: 0 disabled
    std::int32_t push_mode = 2;     // a zdr_exp_batch_push_mode_t: 2 fast
    std::vector<std::string> uris;
    std::optional<std::uint64_t> max_errors;

    friend bool operator==(const parsed_import_table&, const parsed_import_table&) = default;
};

struct parsed_insert_table {
    std::string table_name;
    std::vector<std::string> columns;
    std::vector<std::vector<conditional_expression>> rows; // VALUES, one vector per parenthesized group
    std::optional<parsed_select> select;

    friend bool operator==(const parsed_insert_table&, const parsed_insert_table&) = default;
};

struct parsed_nuke {
    std::string bucket_id;
    std::string table_name;
    std::int64_t offset = 0;

    friend bool operator==(const parsed_nuke&, const parsed_nuke&) = default;
};

struct parsed_put {
    kernel::entry_type entry_type = kernel::entry_type::blob;
    std::string name;
    literal_value value;

    friend bool operator==(const parsed_put&, const parsed_put&) = default;
};

struct parsed_repair_table {
    table_list tables;
    time_ranges_clause time_ranges; // IN
    std::uint8_t index = 255;       // a parse sets 1 after INDEX, else 0

    friend bool operator==(const parsed_repair_table&, const parsed_repair_table&) = default;
};

struct parsed_slippage {
    parsed_orderbook orderbook;
    zdr::finance::order_side side{};
    double amount = 0;

    friend bool operator==(const parsed_slippage&, const parsed_slippage&) = default;
};

struct parsed_trim {
    table_list tables;
    time_ranges_clause time_ranges; // IN

    friend bool operator==(const parsed_trim&, const parsed_trim&) = default;
};

// One "column = value" of UPDATE ... SET.
using update_assignment = std::pair<identifier, conditional_expression>;

struct parsed_update {
    table_list tables;
    std::vector<update_assignment> assignments; // SET
    time_ranges_clause time_ranges;             // IN
    conditional_expression condition{true};     // WHERE

    friend bool operator==(const parsed_update&, const parsed_update&) = default;
};

} // namespace zdr::query::ast
