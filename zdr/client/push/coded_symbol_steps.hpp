// The batch push's steps for coded symbol columns (coded_symbols.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zdr/client/push/coded_symbols.hpp"
#include "zdr/client/push/push_symbols.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

class handle;

// Whether every text of the coded columns passes the checks the string
// column's rows would meet; false: the string column of the texts goes in
// place of the codes (coded_table_records' texts). A coded column that names
// no int64 column of the tables is refused (0xe3000002, the caller's fault).
[[nodiscard]] bool coded_texts_pass(std::span<const zdr_exp_batch_push_table_t> tables, coded_symbol_columns coded);

// Whether every coded column meets a symbol column of its table's schema.
[[nodiscard]] bool coded_targets_are_symbols(const zdr_exp_batch_push_table_schema_t* schemas,
                                             coded_symbol_columns coded);

// Copies of the tables' records (the rows stay where they are) in which
// each coded column is retyped: as a string column for the schema checks,
// which read no row, or as the string column of its texts, whose rows are
// built here (every code of the rows must have a text).
class coded_table_records {
public:
    enum class form { typed_as_strings, texts };
    coded_table_records(std::span<const zdr_exp_batch_push_table_t> tables, coded_symbol_columns coded, form f);
    coded_table_records(const coded_table_records&) = delete;
    coded_table_records& operator=(const coded_table_records&) = delete;

    [[nodiscard]] std::span<const zdr_exp_batch_push_table_t> tables() const noexcept { return tables_; }

private:
    std::vector<zdr_exp_batch_push_table_t> tables_;
    std::vector<std::vector<zdr_exp_batch_push_column_t>> columns_;
    std::vector<std::vector<zdr_string_t>> texts_;
};

// The schemas with no symbol table on the coded columns: the collection and
// resolution of the string columns' symbols pass them by.
class schemas_without_coded {
public:
    schemas_without_coded(const zdr_exp_batch_push_table_schema_t* schemas, std::size_t count,
                          coded_symbol_columns coded);
    schemas_without_coded(const schemas_without_coded&) = delete;
    schemas_without_coded& operator=(const schemas_without_coded&) = delete;

    [[nodiscard]] const zdr_exp_batch_push_table_schema_t* get() const noexcept { return schemas_.data(); }

private:
    std::vector<zdr_exp_batch_push_table_schema_t> schemas_;
    std::vector<std::vector<zdr_exp_batch_push_column_schema_t>> columns_;
};

// The codes each coded column pushes, row by row: its own rows where every
// text's code in the target's symbol table is the code it came with, else
// its rows' texts' codes.
struct coded_symbol_codes {
    struct column {
        std::size_t table = 0;
        std::size_t column = 0;
        const std::int64_t* codes = nullptr;
        symbol_codes own; // the texts' codes, when they differ
    };
    std::vector<column> columns;

    [[nodiscard]] const std::int64_t* find(std::size_t table, std::size_t column) const noexcept;
};

// Resolves the texts of every coded column in its schema's symbol table as
// exp_batch_push_resolve_symbols resolves a string column's distinct texts
// (creating the ones the table lacks; a text still without a code fails the
// push with its message), then fills `out`. The coded columns must meet
// symbol columns (coded_targets_are_symbols). With `cached_only`, as there:
// nothing is written to the cluster, and `out` is filled only when the
// cache held every text.
[[nodiscard]] zdr_error_t resolve_coded_symbols(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                                const zdr_exp_batch_push_table_schema_t* schemas,
                                                coded_symbol_columns coded, coded_symbol_codes& out,
                                                bool* cached_only = nullptr);

} // namespace zdr::client
