/*
 * Makes table identities and picks the one a combined value carries, comparing them by name alone.
 */
#include "zdr/query/evaluation/expression/table_column.hpp"

#include <utility>

namespace zdr::query {

table_identity table_identity::of(std::string name)
{
    // Taken before the name is moved from.
    const zdr::id id = zdr::id_of_name(name);
    return {id, std::move(name)};
}

const table_identity& no_table()
{
    static const table_identity none = table_identity::of("$none");
    return none;
}

const table_identity& multi_tables()
{
    static const table_identity multi = table_identity::of("$multitables");
    return multi;
}

// The result refers to an argument or a reserved identity, so it must not outlive the arguments.
const table_identity& merge_operand_tables(const table_identity& left, const table_identity& right)
{
    // These tests come first, so that a literal beside table t yields t, not "$multitables".
    if (left.name == no_table().name) return right;
    if (right.name == no_table().name) return left;
    if (left.name == right.name) return left;
    return multi_tables();
}

} // namespace zdr::query
