// Hand-filled tables for the SELECT stages: a cluster whose table reads
// answer from columns built by the test (every row, whatever condition the
// read carries, as nodes that were sent a loosened condition would), and
// helpers that build and read result columns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/query/fake_cluster.hpp"
#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::test::select_fixture {

using query::result_type;
using query::timestamped_column;

// Row i pairs times[i] with values[i]. The loop follows values, so times needs at least as many
// entries, and extra ones are ignored.
inline std::shared_ptr<timestamped_column> int64_column(const std::vector<zdr::timespec>& times,
                                                        const std::vector<std::int64_t>& values)
{
    auto column = query::make_timestamped_column(result_type::int64);
    for (std::size_t i = 0; i < values.size(); ++i)
        column->append_value_at_end(times[i], query::value_cell::of_int64(values[i]));
    return column;
}

inline std::shared_ptr<timestamped_column> timestamp_column(const std::vector<zdr::timespec>& times,
                                                            const std::vector<zdr::timespec>& values)
{
    auto column = query::make_timestamped_column(result_type::timestamp);
    for (std::size_t i = 0; i < values.size(); ++i)
        column->append_value_at_end(times[i], query::value_cell::of_timestamp(values[i]));
    return column;
}

// Copies the values out, so the result does not depend on the column's lifetime. A column of
// another type makes std::get throw instead of giving an empty list.
inline std::vector<std::int64_t> int64_rows(const timestamped_column& column)
{
    const auto& store = std::get<query::int64_values>(column.values);
    return {store.values.begin(), store.values.end()};
}

inline std::vector<zdr::timespec> timestamp_rows(const timestamped_column& column)
{
    const auto& store = std::get<query::timestamp_values>(column.values);
    return {store.values.begin(), store.values.end()};
}

// Sets only the expression, its text and its output position, and leaves every other field at its
// default.
inline query::client_function output(query::expression value, std::uint64_t position, std::string text)
{
    query::client_function f;
    f.expression = std::move(value);
    f.text = std::move(text);
    f.output_position = position;
    return f;
}

// The WHERE of "SELECT x FROM t WHERE <text>" as the grammar builds it.
inline query::conditional_expression where_of(const std::string& text)
{
    const std::string statement_text = "SELECT x FROM t WHERE " + text;
    query::ast::parsed_statement statement;
    std::string message;
    // A true return means the text was refused. The caller then gets a default-made condition and
    // the message is dropped, so a mistyped condition does not stop the test here.
    if (query::grammar::parse_query(statement_text.data(), statement_text.data() + statement_text.size(), statement,
                                    message))
        return {};
    return std::get<query::ast::parsed_select>(statement).where;
}

// Every column should have one row for each entry of times. Nothing here checks this, and
// read_table hands both out side by side.
struct stored_table {
    std::vector<zdr::timespec> times;
    std::map<std::string, std::shared_ptr<timestamped_column>> columns;
};

class table_cluster : public fake_cluster {
public:
    std::map<std::string, stored_table> tables;
    // Every read as it was asked.
    std::vector<query::table_read> reads;
    // While set, every read returns this code before a table is looked up.
    std::optional<zdr_error_t> read_fault;

    zdr_error_t read_table(query::table_read& read) override
    {
        // Copies the request fields alone, before the read is filled. Recording ahead of the fault
        // and the lookups means that failed reads are listed too.
        query::table_read asked;
        asked.table = read.table;
        asked.columns = read.columns;
        asked.where = read.where;
        asked.ranges = read.ranges;
        reads.push_back(std::move(asked));
        if (read_fault) return *read_fault;

        const auto found = tables.find(read.table.name);
        if (found == tables.end()) return zdr_e_alias_not_found;
        const stored_table& table = found->second;
        read.timestamps = table.times;
        // Old results are dropped so that results[i] answers columns[i] even when the same read
        // object is used again.
        read.results.clear();
        for (const std::string& name : read.columns) {
            // The timestamp column is not looked up in the stored columns but built from the
            // times, each row holding its own time as value.
            if (name == "$timestamp") {
                read.results.push_back(timestamp_column(table.times, table.times));
                continue;
            }
            const auto column = table.columns.find(name);
            // Columns found before the missing one stay in results, so a caller should go by the
            // code.
            if (column == table.columns.end()) return zdr_e_column_not_found;
            // The read gets a new column object rather than the table's own pointer, so replacing
            // or appending to its values does not change what later reads see.
            read.results.push_back(std::make_shared<timestamped_column>(*column->second));
        }
        // Counts values, not rows: 5 times read for 2 columns make 10 points.
        read.point_count = table.times.size() * read.columns.size();
        return zdr_e_ok;
    }
};

} // namespace zdr::test::select_fixture
