// A parsed SELECT as text, one "field: value" line per field that differs
// from the record of an omitted clause, in the record's order. Expressions
// and conditions print as nested calls (expression_shape.hpp); durations as
// dur(years,months,days,seconds,nanoseconds); time points as seconds, with
// ".nanoseconds" when those are not 0; enumerations as their numbers.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tests/query/expression/expression_shape.hpp"
#include "zdr/query/ast/select_statement.hpp"

namespace zdr::test {

inline std::string point_shape(const zdr::timespec& t)
{
    return t.tv_nsec == 0 ? std::to_string(t.tv_sec) : fmt::format("{}.{}", t.tv_sec, t.tv_nsec);
}

inline std::string item_shape(const zdr::query::client_function& item)
{
    std::string out = shape(item.expression);
    if (!item.alias.empty()) out += " AS " + item.alias;
    return out + " '" + item.text + "'";
}

inline std::string find_shape(const zdr::query::find_request& request)
{
    using zdr::query::find_request;
    const auto tag_text = [](const find_request::tag& tag) {
        std::string out;
        for (const auto& part : tag.parts) {
            if (!out.empty()) out += "||";
            out += std::holds_alternative<std::string>(part) ? "'" + std::get<std::string>(part) + "'"
                                                             : identifier_shape(std::get<zdr::query::identifier>(part));
        }
        return out;
    };
    std::vector<std::string> parts;
    for (const auto& criterion : request.criteria) {
        switch (criterion.index()) {
        case 0: parts.push_back("tag=" + tag_text(std::get<0>(criterion))); break;
        case 1: parts.push_back("not tag=" + tag_text(std::get<1>(criterion).negated)); break;
        case 2: parts.push_back(fmt::format("type={}", static_cast<int>(std::get<2>(criterion).type))); break;
        case 3: parts.push_back("prefix='" + std::get<3>(criterion).text + "'"); break;
        default: parts.push_back("suffix='" + std::get<4>(criterion).text + "'"); break;
        }
    }
    return fmt::format("FIND({}{})", fmt::join(parts, " and "), request.recursive ? ",recursive" : "");
}

inline std::string tables_shape(const zdr::query::ast::table_list& tables)
{
    std::vector<std::string> out;
    for (const auto& source : tables) {
        if (const auto* named = std::get_if<zdr::query::named_identifier>(&source))
            out.push_back(identifier_shape(named->name) + (named->alias.empty() ? "" : " AS " + named->alias));
        else if (const auto* find = std::get_if<zdr::query::find_request>(&source))
            out.push_back(find_shape(*find));
        else
            out.push_back("AS_TABLES(" + find_shape(std::get<zdr::query::as_tables_request>(source).request) + ")");
    }
    return fmt::format("{}", fmt::join(out, ", "));
}

inline std::string time_ranges_shape(const zdr::query::time_ranges_clause& filter)
{
    std::vector<std::string> out;
    for (const auto& r : filter.ranges) out.push_back("[" + point_shape(r.begin) + "," + point_shape(r.end) + ")");
    for (const auto& m : filter.months)
        out.push_back(fmt::format("months {}-{}", static_cast<unsigned>(m.begin), static_cast<unsigned>(m.end)));
    for (const auto& w : filter.weekdays)
        out.push_back(fmt::format("days {}-{}", w.begin.c_encoding(), w.end.c_encoding()));
    for (const auto& t : filter.times_of_day) out.push_back(fmt::format("time {}-{}", t.begin.count(), t.end.count()));
    if (filter.datepart.part != zdr::time::datepart::none)
        out.push_back(fmt::format("datepart {} {} {}", static_cast<int>(filter.datepart.part),
                                  static_cast<int>(filter.datepart.relationship), filter.datepart.value));
    return fmt::format("{}", fmt::join(out, " "));
}

inline std::string group_by_shape(const zdr::query::ast::group_by_item& item)
{
    switch (item.index()) {
    case 0: return duration_shape(std::get<0>(item));
    case 1: return identifier_shape(std::get<1>(item));
    case 2: {
        const auto& d = std::get<2>(item);
        return fmt::format("with_day_start({},{})", d.start.time_since_epoch().count(), duration_shape(d.duration));
    }
    default: {
        const auto& d = std::get<3>(item);
        return fmt::format("with_start({},{})", d.start.time_since_epoch().count(), duration_shape(d.duration));
    }
    }
}

// The lines of the fields that differ from an omitted clause's value.
inline std::vector<std::pair<std::string, std::string>> select_fields(const zdr::query::ast::parsed_select& s)
{
    const zdr::query::ast::parsed_select omitted;
    std::vector<std::pair<std::string, std::string>> out;
    const auto add = [&out](std::string key, std::string value) { out.emplace_back(std::move(key), std::move(value)); };
    const auto join = [](const auto& list, auto&& each) {
        std::vector<std::string> parts;
        for (const auto& element : list) parts.push_back(each(element));
        return fmt::format("{}", fmt::join(parts, " | "));
    };

    add("select_list", join(s.select_list, item_shape));
    const auto& f = s.from;
    const auto& d = omitted.from;
    if (f.type != d.type) add("from.type", std::to_string(static_cast<int>(f.type)));
    if (f.tables != d.tables) add("from.tables", tables_shape(f.tables));
    if (f.joined_tables != d.joined_tables) add("from.joined_tables", tables_shape(f.joined_tables));
    if (f.time_ranges != d.time_ranges) add("from.time_ranges", time_ranges_shape(f.time_ranges));
    if (f.step != d.step) add("from.step", duration_shape(f.step));
    if (f.interpolation != d.interpolation)
        add("from.interpolation", fmt::format("{}/{}", static_cast<int>(f.interpolation.method),
                                              static_cast<int>(f.interpolation.limit_direction)));
    if (f.lookback != d.lookback) add("from.lookback", duration_shape(f.lookback));
    if (s.time_ranges != omitted.time_ranges) add("time_ranges", time_ranges_shape(s.time_ranges));
    if (s.prewhere != omitted.prewhere) add("prewhere", shape(s.prewhere));
    if (s.where != omitted.where) add("where", shape(s.where));
    if (!(s.restrict_to == omitted.restrict_to)) {
        std::vector<std::string> by;
        for (const auto& c : s.restrict_to.by_columns) by.push_back(identifier_shape(c));
        add("restrict_to", fmt::format("{}({}) BY {}", static_cast<int>(s.restrict_to.restriction),
                                       identifier_shape(s.restrict_to.column), fmt::join(by, ",")));
    }
    if (!s.group_by.empty()) add("group_by", join(s.group_by, group_by_shape));
    if (s.interpolation)
        add("interpolation", fmt::format("{}/{}", static_cast<int>(s.interpolation->method),
                                         static_cast<int>(s.interpolation->limit_direction)));
    if (s.pivot) add("pivot", item_shape(*s.pivot));
    if (s.having != omitted.having) add("having", shape(s.having));
    if (!s.windows.empty()) add("windows", join(s.windows, over_shape));
    if (!s.order_by.empty())
        add("order_by", join(s.order_by, [](const zdr::query::ast::order_by_clause& key) {
                return shape(key.expression) + (key.order == zdr::query::ast::sort_order::desc ? " DESC" : " ASC");
            }));
    if (s.limit != 0) add("limit", std::to_string(s.limit));
    if (s.offset != 0) add("offset", std::to_string(s.offset));
    return out;
}

inline std::string select_text(const zdr::query::ast::parsed_select& s)
{
    std::string out;
    for (const auto& [key, value] : select_fields(s)) out += key + ": " + value + "\n";
    return out;
}

} // namespace zdr::test
