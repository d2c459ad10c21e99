// Two small tables for the condition tests: t (a INT64, c INT64, d DOUBLE,
// s STRING, y SYMBOL over the symbol table "sides", ts TIMESTAMP) and
// utable, aliased u (b INT64, c INT64).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/analysis/conditions/condition_table.hpp"

namespace zdr::test {

struct condition_test_tables {
    struct column {
        const char* name;
        std::int8_t type;
        const char* symbol_table = nullptr;
    };

    zdr::named_id t = zdr::make_named_id("t");
    zdr::named_id u = zdr::make_named_id("utable");
    zdr::query::table_column_map t_columns =
        columns_of({{"a", 2}, {"c", 2}, {"d", 0}, {"s", 4}, {"y", 5, "sides"}, {"ts", 3}});
    zdr::query::table_column_map u_columns = columns_of({{"b", 2}, {"c", 2}});

    // In table order (by name): t, then utable.
    [[nodiscard]] std::vector<zdr::query::condition_table> both() const
    {
        return {zdr::query::condition_table{&t, &t_columns, "t"}, zdr::query::condition_table{&u, &u_columns, "u"}};
    }

    static zdr::query::table_column_map columns_of(std::initializer_list<column> list)
    {
        zdr::query::table_column_map out;
        std::uint64_t index = 0;
        for (const column& c : list) {
            zdr::kernel::column_info info;
            info.type = c.type;
            info.index = index++;
            if (c.symbol_table) info.symbol_table = c.symbol_table;
            out.emplace(c.name, std::move(info));
        }
        return out;
    }
};

} // namespace zdr::test
