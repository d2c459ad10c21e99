// The tables a statement names: a FROM list of table names (with an alias
// after AS), FIND(...) requests selecting tables by their tags, and
// AS_TABLES(FIND(...)) requests. The list keeps the order written.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <variant>

#include "zdr/query/expression/find_request.hpp"
#include "zdr/query_results/column/identifier.hpp"

namespace zdr::query {

// A table by name: t, db.t, "my table" AS x.
struct named_identifier {
    std::string alias; // empty without AS
    identifier name;

    named_identifier() = default;
    named_identifier(identifier table, std::string alias_name) : alias{std::move(alias_name)}, name{std::move(table)} {}

    friend bool operator==(const named_identifier&, const named_identifier&) = default;
};

// AS_TABLES(FIND(...)): the entries the request finds, each read as a table.
struct as_tables_request {
    find_request request;

    friend bool operator==(const as_tables_request&, const as_tables_request&) = default;
};

// One FROM entry; the alternative order is fixed (consumers dispatch on it).
using table_source = std::variant<named_identifier, find_request, as_tables_request>;

} // namespace zdr::query

namespace zdr::query::ast {

using table_list = std::list<table_source>;

} // namespace zdr::query::ast
