// Table maintenance and disk usage of the node double. The table requests
// reach every node (routed by the node's own id), each answering for the
// rows of its table_store record.
//
//   190  repair (1)               T; R; u16 mode (0, or 1 INDEX)
//   143  analyze (2)              T; varint n + n x 8 bytes; R
//   19   entry disk usage (0)     byte run entry name with its zero byte,
//                                 which must hash to the routing key
//   131  time-series usage (0)    byte run table name with its zero byte
//
//   T, R the table block and time spans of conditions.hpp.
//
// Answers:
//   190  six varints c1..c6: c1 the shards of the table's committed rows
//        here whose start lies in a range (in INDEX mode c4 instead), c3 the
//        rows in them, the others 0; a test's maintenance_faults counts are
//        added to all six
//   143  varint n broken shards, per shard varint offset (ms) and varint m,
//        then m x 8 bytes: those of maintenance_faults (none by default)
//   19   u8 the entry's type; varint bytes: 4096 for a table, else the
//        entry's content size (an aggregated table's internal entry is a
//        blob of its rows); kernel error 1 for a missing entry
//   131  u8 0; varint 64 per committed row this node holds of the table
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/node/conditions.hpp"
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/maintenance_faults.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;
// A shard's start (ms since the epoch) as the time spans compare it.
time_value maintained_shard_time(std::int64_t ms)
{
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return {seconds, (ms - seconds * 1000) * 1'000'000};
}

bool maintained_shard_in(const std::vector<time_span>& spans, std::int64_t start_ms)
{
    const time_value t = maintained_shard_time(start_ms);
    for (const time_span& s : spans)
        if (s.begin <= t && t < s.end) return true;
    return false;
}

const operation_registrar repair{190, [](operation_call& call) {
                                     body_reader r{call.body};
                                     const std::string name = read_table_description(r).name;
                                     const std::vector<time_span> spans = read_time_spans(r);
                                     const std::uint16_t mode = r.u16();
                                     if (!read_whole(call, r, 1)) return;
                                     if (mode > 1) return fail(call, kerr::unexpected_value);
                                     std::array<std::uint64_t, 6> counts{};
                                     std::map<std::int64_t, std::uint64_t> shards; // rows by shard start
                                     for (const pushed_row& row : pushed_rows(call.node, name))
                                         ++shards[row.shard_start];
                                     for (const auto& [start, rows] : shards) {
                                         if (!maintained_shard_in(spans, start)) continue;
                                         ++counts[mode == 1 ? 3 : 0];
                                         counts[2] += rows;
                                     }
                                     maintenance_faults& faults = call.node.state<maintenance_faults>();
                                     {
                                         std::lock_guard guard{faults.lock};
                                         if (const auto f = faults.repair_counts.find(name);
                                             f != faults.repair_counts.end())
                                             for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += f->second[i];
                                     }
                                     body_writer w;
                                     for (const std::uint64_t c : counts) w.varint(c);
                                     answer_content(call, std::move(w.bytes));
                                 }};

const operation_registrar analyze{143, [](operation_call& call) {
                                      body_reader r{call.body};
                                      const std::string name = read_table_description(r).name;
                                      const std::uint64_t values = bounded_count(r, 8);
                                      for (std::uint64_t i = 0; i < values && r.ok(); ++i) (void)r.u64();
                                      (void)read_time_spans(r);
                                      if (!read_whole(call, r, 2)) return;
                                      maintenance_faults& faults = call.node.state<maintenance_faults>();
                                      std::vector<maintenance_faults::broken_shard> broken;
                                      {
                                          std::lock_guard guard{faults.lock};
                                          if (const auto f = faults.broken.find(name); f != faults.broken.end())
                                              broken = f->second;
                                      }
                                      body_writer w;
                                      w.varint(broken.size());
                                      for (const auto& shard : broken) {
                                          w.varint(static_cast<std::uint64_t>(shard.offset_ms)).varint(shard.errors);
                                          for (std::uint64_t e = 0; e < shard.errors; ++e) w.u64(e);
                                      }
                                      answer_content(call, std::move(w.bytes));
                                  }};

const operation_registrar entry_usage{19, [](operation_call& call) {
                                          body_reader r{call.body};
                                          const std::string_view name = r.name_with_zero();
                                          if (!read_whole(call, r) || !routed_by_name(call, name)) return;
                                          const std::optional<entry> e = call.node.state<entry_store>().find(
                                              call.request.id, transaction_of(call));
                                          if (!e) return fail(call, kerr::entry_not_found);
                                          body_writer w;
                                          const std::uint8_t type = visible_type(*e);
                                          w.u8(type).varint(type == entry_type::table ? 4096 : e->content.size());
                                          answer_content(call, std::move(w.bytes));
                                      }};

const operation_registrar time_series_usage{131, [](operation_call& call) {
                                                body_reader r{call.body};
                                                const std::string name{r.name_with_zero()};
                                                if (!read_whole(call, r)) return;
                                                const std::uint64_t rows = pushed_rows(call.node, name).size();
                                                body_writer w;
                                                w.u8(0).varint(64 * rows);
                                                answer_content(call, std::move(w.bytes));
                                            }};

} // namespace

} // namespace zdr::test::node
