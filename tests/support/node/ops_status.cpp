// Node status of the node double.
//
//   21  node status   no body (the payload is the three bytes 15 00 00);
//                     routed by the node's own id
//
// Answers a status snapshot as the result's content, members in this order,
// nested records member by member with nothing between them:
//   memory: vm (used, total), physmem (used, total)      varints
//   cpu_times: idle, system, user                        varints
//   disk_usage: free, total                              varints
//   network: listening endpoint (0x80 + u32 LE IPv4 address, or 0x04 + 16
//     bytes IPv6; u16 port), logged users (varint n + n byte runs),
//     partitions: u16 count, varint max sessions, varint available sessions
//   node id                                               32 bytes
//   operating system                                     byte run
//   hardware concurrency                                 u16
//   timestamp, startup                                   time point
//   engine version                                       byte run
//   engine build date                                    time point
//   entries: resident (count, size), persisted (count, size)  varints
//   overall: count, successes, failures, pageins, evictions, in bytes,
//     out bytes, slow count                              varints
//   users                                                varint n + n byte runs
// A time point is a sign byte (0x04 at or after 2008-01-01T00:00:00Z, 0x80
// before) and a varint of its distance from that instant in nanoseconds.
//
// The values are the machine's where they are cheap to read (memory, CPU
// times of the process, disk of the working directory, processors), the
// node's own otherwise; both user sets are empty.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"

namespace zdr::test::node {

namespace {

constexpr std::int64_t protocol_epoch_seconds = 1'199'145'600; // 2008-01-01T00:00:00Z

void time_point(body_writer& w, std::chrono::system_clock::time_point t)
{
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const std::int64_t distance = ns - protocol_epoch_seconds * 1'000'000'000;
    if (distance >= 0) {
        w.u8(0x04).varint(static_cast<std::uint64_t>(distance));
    } else {
        w.u8(0x80).varint(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(distance));
    }
}

void endpoint(body_writer& w, const chord::tcp_endpoint& e)
{
    if (e.address().is_v4()) {
        w.u8(0x80);
        const std::uint32_t a = e.address().to_v4().to_uint();
        for (int i = 0; i < 4; ++i) w.u8(static_cast<std::uint8_t>(a >> (8 * i)));
    } else {
        const auto b = e.address().to_v6().to_bytes();
        w.u8(0x04).raw(std::span<const std::uint8_t>{b.data(), b.size()});
    }
    w.u16(e.port());
}

void string_set(body_writer& w, const std::set<std::string>& s)
{
    w.varint(s.size());
    for (const std::string& v : s) w.byte_run(std::string_view{v});
}

std::vector<std::uint8_t> status_content(node_core& node)
{
    body_writer w;
    struct sysinfo si {};
    ::sysinfo(&si);
    const std::uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
    const std::uint64_t ram = si.totalram * unit;
    const std::uint64_t ram_used = ram - si.freeram * unit;
    const std::uint64_t swap = si.totalswap * unit;
    const std::uint64_t swap_used = swap - si.freeswap * unit;
    w.varint(ram_used + swap_used).varint(ram + swap); // vm
    w.varint(ram_used).varint(ram);                    // physmem

    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto micros = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
    };
    w.varint(0).varint(micros(ru.ru_stime)).varint(micros(ru.ru_utime));

    struct statvfs fs {};
    if (::statvfs(".", &fs) == 0) {
        w.varint(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize)
            .varint(static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
    } else {
        w.varint(0).varint(0);
    }

    endpoint(w, node.self().node.endpoint);
    string_set(w, {});
    w.u16(1).varint(64).varint(64);

    w.id(node.self().node.id);
    struct utsname u {};
    std::string os = "Linux";
    if (::uname(&u) == 0) os = std::string(u.sysname) + " " + u.release;
    w.byte_run(std::string_view{os});
    w.u16(static_cast<std::uint16_t>(std::min(std::thread::hardware_concurrency(), 65535u)));
    time_point(w, std::chrono::system_clock::now());
    time_point(w, node.started());
    w.byte_run(std::string_view{"1.0.0"});
    time_point(w, std::chrono::system_clock::time_point{std::chrono::seconds{1'704'067'200}}); // 2024-01-01

    const std::size_t entries = node.state<entry_store>().size();
    w.varint(entries).varint(0).varint(0).varint(0);
    const std::uint64_t handled = node.requests_handled();
    w.varint(handled).varint(handled).varint(0).varint(0).varint(0).varint(0).varint(0).varint(0);
    string_set(w, {});
    return std::move(w.bytes);
}

const operation_registrar node_status{21, [](operation_call& call) {
                                          body_reader r{call.body};
                                          if (!read_whole(call, r)) return;
                                          answer_content(call, status_content(call.node));
                                      }};

} // namespace

} // namespace zdr::test::node
