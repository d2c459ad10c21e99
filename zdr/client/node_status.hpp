// The status of one node: its resources, network state, identity, version
// and statement counters, asked with the node status message and handed to
// the caller as a JSON document.
//
// Status content (the result's content of the node's carrier reply): the
// members of statistics_snapshot in the order below, nested records member by
// member, depth first, with nothing between them (no tag, count or length).
// Bytes after the last member are ignored.
//
//   64-bit numbers          unsigned LEB128 varint (signed members take the
//                           64 bits as they come)
//   16-bit numbers          2 bytes little-endian
//   node_id                 32 bytes, four 64-bit words, least significant first
//   strings                 varint byte count, bytes
//   string sets             varint count N (at most ten times the bytes that
//                           follow), N strings; kept sorted, each once
//   listening_endpoint      0x80 + 4 bytes (IPv4 as a little-endian u32:
//                           127.0.0.1 is 01 00 00 7F) or 0x04 + 16 bytes
//                           (IPv6, network order); then the port, 2 bytes
//   time points             sign byte 0x04 (at or after 2008-01-01T00:00:00Z)
//                           or 0x80 (before), then a varint n: the distance
//                           from that instant in nanoseconds. timestamp and
//                           startup are kept as 100 ns ticks since 1970
//                           (epoch +/- n / 100), engine_build_date as seconds
//                           (epoch +/- n / 10^9), divisions truncated.
//
// Node status message: u16 21, u8 0, no body, carried by a carrier request
// routed by the node's own identifier, payload kind 2, count 1, with the
// handle's request context (flag 0x40 when it is not empty).
//
// JSON rendering: every record an object whose keys are its member names in
// member order; numbers as numbers (signed for cpu_times), the identifier as
// its text, the endpoint as "{}:{}" ("[{}]:{}" for IPv6), string sets as
// arrays, time points as "YYYY-MM-DDTHH:MM:SSZ". Compact text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/serialization/reader.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/sys/system_info.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {
class handle;
}

namespace zdr {

// A member of a record: its name (the JSON key) and its address.
template <class Record, class T>
struct member_ref {
    std::string_view name;
    T Record::*pointer;
};

template <class Record, class T>
constexpr member_ref<Record, T> member(std::string_view name, T Record::*pointer) noexcept
{
    return {name, pointer};
}

// The memory figures are the system layer's own records; their members for
// the reply reader and the JSON rendering are named here.
constexpr auto record_members(const memory_info*) noexcept
{
    return std::tuple{member("used", &memory_info::used), member("total", &memory_info::total)};
}

constexpr auto record_members(const memory_status*) noexcept
{
    return std::tuple{member("vm", &memory_status::vm), member("physmem", &memory_status::physmem)};
}

// Every other record names its members itself.
template <class T>
requires requires { T::members(); }
constexpr auto record_members(const T*) noexcept { return T::members(); }

template <class T>
concept record = requires(const T* t)
{
    record_members(t);
};

struct cpu_times {
    std::int64_t idle = 0;
    std::int64_t system = 0;
    std::int64_t user = 0;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("idle", &cpu_times::idle), member("system", &cpu_times::system),
                          member("user", &cpu_times::user)};
    }
};

struct disk_usage {
    std::uint64_t free = 0;
    std::uint64_t total = 0;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("free", &disk_usage::free), member("total", &disk_usage::total)};
    }
};

// An ordered set of strings (byte order, a proper prefix first).
using string_set = std::set<std::string>;

// 100-nanosecond ticks since 1970-01-01T00:00:00Z.
struct tick_time {
    std::int64_t ticks = 0;
    friend bool operator==(const tick_time&, const tick_time&) = default;
};
// Whole seconds since 1970-01-01T00:00:00Z.
struct second_time {
    std::int64_t seconds = 0;
    friend bool operator==(const second_time&, const second_time&) = default;
};

} // namespace zdr

namespace zdr::network {

struct partitions_status {
    std::uint16_t count = 0;
    std::uint64_t max_sessions = 0;
    std::uint64_t available_sessions = 0;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("count", &partitions_status::count),
                          member("max_sessions", &partitions_status::max_sessions),
                          member("available_sessions", &partitions_status::available_sessions)};
    }
};

struct status {
    boost::asio::ip::tcp::endpoint listening_endpoint{};
    string_set logged_users;
    partitions_status partitions;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("listening_endpoint", &status::listening_endpoint),
                          member("logged_users", &status::logged_users), member("partitions", &status::partitions)};
    }
};

} // namespace zdr::network

namespace zdr::statistics {

struct statement {
    std::uint64_t count = 0;
    std::uint64_t successes = 0;
    std::uint64_t failures = 0;
    std::uint64_t pageins = 0;
    std::uint64_t evictions = 0;
    std::uint64_t in_bytes = 0;
    std::uint64_t out_bytes = 0;
    std::uint64_t slow_count = 0;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("count", &statement::count),         member("successes", &statement::successes),
                          member("failures", &statement::failures),   member("pageins", &statement::pageins),
                          member("evictions", &statement::evictions), member("in_bytes", &statement::in_bytes),
                          member("out_bytes", &statement::out_bytes), member("slow_count", &statement::slow_count)};
    }
};

struct syntetic_statement {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("count", &syntetic_statement::count), member("size", &syntetic_statement::size)};
    }
};

struct tables_statement {
    syntetic_statement resident;
    syntetic_statement persisted;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("resident", &tables_statement::resident),
                          member("persisted", &tables_statement::persisted)};
    }
};

struct statistics_snapshot {
    memory_status memory;
    zdr::cpu_times cpu_times;
    zdr::disk_usage disk_usage;
    network::status network;
    zdr::id node_id{};
    std::string operating_system;
    std::uint16_t hardware_concurrency = 0;
    tick_time timestamp;
    tick_time startup;
    std::string engine_version;
    second_time engine_build_date;
    tables_statement entries;
    statement overall;
    string_set users;
    static constexpr auto members() noexcept
    {
        return std::tuple{member("memory", &statistics_snapshot::memory),
                          member("cpu_times", &statistics_snapshot::cpu_times),
                          member("disk_usage", &statistics_snapshot::disk_usage),
                          member("network", &statistics_snapshot::network),
                          member("node_id", &statistics_snapshot::node_id),
                          member("operating_system", &statistics_snapshot::operating_system),
                          member("hardware_concurrency", &statistics_snapshot::hardware_concurrency),
                          member("timestamp", &statistics_snapshot::timestamp),
                          member("startup", &statistics_snapshot::startup),
                          member("engine_version", &statistics_snapshot::engine_version),
                          member("engine_build_date", &statistics_snapshot::engine_build_date),
                          member("entries", &statistics_snapshot::entries),
                          member("overall", &statistics_snapshot::overall),
                          member("users", &statistics_snapshot::users)};
    }
};

// Reads the members in wire order; the first error (serialization
// category) ends the read, later members are left as they were.
[[nodiscard]] boost::system::error_code read_statistics_snapshot(serialization::input_span& in,
                                                                 statistics_snapshot& out);

} // namespace zdr::statistics

namespace zdr::serialization {

// The time point and string set readers of the status content.
[[nodiscard]] error_code read_time_point(input_span& in, tick_time& out);
[[nodiscard]] error_code read_time_point(input_span& in, second_time& out);
// Empties the set first; a count above ten times the remaining bytes is error 2.
[[nodiscard]] error_code read_string_set(input_span& in, string_set& out);

} // namespace zdr::serialization

namespace zdr::json {

// The status document: an object with the fourteen keys of the snapshot in
// member order.
[[nodiscard]] boost::json::value to_json(const statistics::statistics_snapshot& snapshot);
[[nodiscard]] std::string status_to_text(const statistics::statistics_snapshot& snapshot);

} // namespace zdr::json

namespace zdr::client {

// Pings the endpoint, sends the node status message to the node the arc
// names (its advertised endpoint, not necessarily `endpoint`), decodes the
// snapshot and renders it. On success the outputs hold the text (followed by
// a zero byte) and its length; the text belongs to the handle's objects
// tracker under its own address ("JSON status") until untracked. On failure
// the outputs are left as they were: 0xc200001c for an invalid handle, the
// ping's code, the send's error (local origin), 0xa3000031 for a reply of
// another kind or a carrier reply whose payload kind is not 0 or content
// that does not read, a failed result's error (remote origin).
[[nodiscard]] zdr_error_t get_node_status(handle* h, const boost::asio::ip::tcp::endpoint& endpoint, const char** text,
                                          std::size_t* length);

} // namespace zdr::client
