// The aggregated body of a node's answer, written out by hand field by
// field for the tests that decode or merge it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::test {

struct aggregated_body {
    std::vector<std::uint8_t> b;
    aggregated_body& u8(std::uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    aggregated_body& varint(std::uint64_t v)
    {
        do {
            std::uint8_t byte = v & 0x7F;
            v >>= 7;
            if (v) byte |= 0x80;
            b.push_back(byte);
        } while (v);
        return *this;
    }
    aggregated_body& le(std::uint64_t v, int width = 8)
    {
        for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    aggregated_body& text(const std::string& s)
    {
        varint(s.size());
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Column key: aggregation code, table, column, no path, no parameters.
    aggregated_body& key(std::uint8_t code, const std::string& column, const std::string& table = "")
    {
        return u8(code).text(table).text(column).varint(0);
    }
    // A column's key, then its groups' kind (int64 values, 3) and count.
    aggregated_body& column(zdr::aggregation_type a, const std::string& name, std::size_t groups)
    {
        return key(static_cast<std::uint8_t>(a), name).u8(3).varint(groups);
    }
    // A group of an int64-keyed column: no time, the value.
    aggregated_body& key(std::int64_t v) { return varint(0).varint(0).le(static_cast<std::uint64_t>(v)); }
    aggregated_body& count(std::int64_t n) { return u8(aggregation::alt::count).varint(static_cast<std::uint64_t>(n)); }
    // A point state: time, count, value.
    aggregated_body& int64_point(std::int64_t v)
    {
        return u8(aggregation::alt::int64_point).le(0).le(0).le(1).le(static_cast<std::uint64_t>(v));
    }
    aggregated_body& timestamp_point(std::int64_t s)
    {
        return u8(aggregation::alt::timestamp_point)
            .le(static_cast<std::uint64_t>(s))
            .le(0)
            .le(1)
            .le(static_cast<std::uint64_t>(s))
            .le(0);
    }
};

} // namespace zdr::test
