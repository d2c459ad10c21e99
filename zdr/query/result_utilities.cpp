/*
 * Gives the query engine one shared identifier per special column, built on the first call and
 * returned by reference afterwards, and reduces a range or a list of points to a single time
 * range.
 */
#include "zdr/query/result_utilities.hpp"

#include "zdr/query/expression/print.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query {

const identifier& table_column_reference()
{
    // Initialisation of a local static is thread-safe, so concurrent first calls still build one
    // object.
    static const identifier r{std::string{table_column_name}};
    return r;
}

const identifier& timestamp_column_reference()
{
    static const identifier r{std::string{timestamp_column_name}};
    return r;
}

const identifier& node_column_reference()
{
    static const identifier r{std::string{node_column_name}};
    return r;
}

const identifier& rowid_column_reference()
{
    static const identifier r{std::string{rowid_column_name}};
    return r;
}

const identifier& api_version_column_reference()
{
    static const identifier r{std::string{api_version_column_name}};
    return r;
}

const identifier& server_version_column_reference()
{
    static const identifier r{std::string{server_version_column_name}};
    return r;
}

zdr_time_range_t time_range_of(const range_or_points& v)
{
    if (const auto* range = std::get_if<zdr_time_range_t>(&v)) return *range;
    const auto& points = std::get<std::vector<zdr::timespec>>(v); // valueless: bad_variant_access
    if (points.empty()) return zdr_time_range_t{};
    // The end is exclusive, so the extra nanosecond keeps the last point inside: a single point at
    // 20 s gives 20 s to 20 s + 1 ns.
    zdr::timespec end = points.back();
    time::add_nanoseconds(end, 1);
    return zdr_time_range_t{points.front(), end};
}

std::string expression_text(const expression& e) { return expression_to_string(e); }

} // namespace zdr::query
