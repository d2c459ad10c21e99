// Single-entry operations of the node double, on the node's entry_store.
//
// Every body starts with the entry name followed by its terminating zero
// byte (a byte run: the bytes whose digest is the entry's identifier), which
// must hash to the request's routing key; a name without it is refused. A
// request with a transaction uuid works on that transaction's view and its
// changes are staged (entry_store.hpp). The internal entry of an aggregated
// table, kept as a table here, answers these requests as the blob it stands
// for (visible_type, table_store.hpp). Fields after the name:
//
//   1    get                  varint offset, varint length (0: to the end),
//                             type byte (0 blob, 1 integer, 10 double,
//                             11 timestamp, 12 string, 255 any)
//   2    entry metadata       -
//   12   remove               type byte (255 any)
//   46   entry type           -
//   30   put blob             bytes content, time expiry
//   31   update blob          bytes content, time expiry
//   32   get and update blob  bytes content, type byte, time expiry
//   34   compare and swap     bytes new content, bytes comparand, time expiry
//   160, 161, 162, 164        the same four for string entries
//   70, 71   put / update integer   value (8 bytes LE), time expiry
//   72       add to integer         value addend, time expiry
//   60, 61, 62  the same for double entries (value: the double's bits)
//   65, 66   put / update timestamp time value, time expiry
//   67       add to timestamp       time addend, time expiry
//
// Answers (errors are kernel errors: 1 not found, 2 already exists,
// 3 conflict, 10 content mismatch, 12 incompatible type, 17/18 overflow/underflow):
//   get: blob and string: the content (from the offset, at most the length);
//     integer and double: the value in the result's value and as 8 bytes LE
//     content; timestamp: content varint seconds, varint nanoseconds; any: a
//     typed value: u8 0 none, 1 + 8 bytes integer, 2 + flag + byte run
//     (blob, string), 3 + 8 bytes double, 4 + two varints (timestamp).
//   2: content = metadata record: byte run content, varint version, u8
//     entry type, uuid last transaction, uuid zero, u8 entry type, varint 0;
//     nothing when the request carries flag 0x04 (an existence check: the
//     tag operations' entry checks and "has tag" expect no content).
//   12: content = u8 removed entry's type, then an optional byte run that
//     is absent: flag true (for this field true means "no bytes follow").
//     A table removed outside a transaction also goes from every node of
//     the ring: their records of it and the rows held there
//     (forget_table, table_store.hpp). A table of which another
//     transaction holds staged rows on any node (table_rows_staged,
//     ops_push.hpp) is not removed: kernel error 3.
//   46: content = u8 entry type.
//   puts: nothing; updates: value 1 when the entry was created, else 0.
//   get and update, compare and swap: the previous content; a mismatching
//     comparand leaves the entry and answers kernel error 10 with the
//     current content.
//   adds: integer and double: the new value in the result's value;
//     timestamp: content of the new time. An expiry of (0, -1) keeps the
//     entry's expiry.
#include <cstring>
#include <optional>
#include <tuple>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

// Carrier request flag of an entry check that wants no metadata back.
constexpr std::uint16_t existence_check = 0x04;

std::vector<std::uint8_t> le_bytes(std::int64_t v)
{
    body_writer w;
    w.value(v);
    return std::move(w.bytes);
}

std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

bool equal(const std::vector<std::uint8_t>& a, std::string_view b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Runs one change of the request's entry, named `name`.
void change_entry(operation_call& call, std::string_view name, const entry_store::change& fn)
{
    if (!routed_by_name(call, name)) return;
    if (error_code ec = call.node.state<entry_store>().modify(call.request.id, transaction_of(call), fn))
        fail(call, ec);
}

std::optional<entry> find_entry(operation_call& call, std::string_view name)
{
    if (!routed_by_name(call, name)) return std::nullopt;
    std::optional<entry> e = call.node.state<entry_store>().find(call.request.id, transaction_of(call));
    if (!e) fail(call, kerr::entry_not_found);
    return e;
}

entry new_entry(std::string_view name, std::uint8_t type, std::pair<std::int64_t, std::int64_t> expiry)
{
    entry e;
    e.name = std::string(name);
    e.type = type;
    e.expiry_seconds = expiry.first;
    e.expiry_nanoseconds = expiry.second;
    return e;
}

void keep_or_set_expiry(entry& e, std::pair<std::int64_t, std::int64_t> expiry)
{
    if (expiry.first == 0 && expiry.second == -1) return;
    e.expiry_seconds = expiry.first;
    e.expiry_nanoseconds = expiry.second;
}

// What an entry holds, as the three value fields the operations carry.
struct held {
    std::string_view content;
    std::int64_t number = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

void store(entry& e, const held& v)
{
    e.content = to_bytes(v.content);
    e.number = v.number;
    e.seconds = v.seconds;
    e.nanoseconds = v.nanoseconds;
}

// ------------------------------------------------------------------ reads

std::vector<std::uint8_t> time_content(std::int64_t seconds, std::int64_t nanoseconds)
{
    body_writer w;
    w.time(seconds, nanoseconds);
    return std::move(w.bytes);
}

std::vector<std::uint8_t> typed_value(const entry& e)
{
    body_writer w;
    switch (visible_type(e)) {
    case entry_type::blob:
    case entry_type::string: w.u8(2).flag(true).byte_run(std::span<const std::uint8_t>{e.content}); break;
    case entry_type::integer: w.u8(1).value(e.number); break;
    case entry_type::double_value: w.u8(3).value(e.number); break;
    case entry_type::timestamp: w.u8(4).time(e.seconds, e.nanoseconds); break;
    default: w.u8(0); break;
    }
    return std::move(w.bytes);
}

const operation_registrar get_entry{
    1, [](operation_call& call) {
        body_reader r{call.body};
        const std::string_view name = r.name_with_zero();
        const std::uint64_t offset = r.varint();
        const std::uint64_t length = r.varint();
        const std::uint8_t type = r.u8();
        if (!read_whole(call, r)) return;
        const std::optional<entry> e = find_entry(call, name);
        if (!e) return;
        if (type == entry_type::any) return answer_content(call, typed_value(*e));
        if (type != visible_type(*e)) return fail(call, kerr::incompatible_type);
        switch (visible_type(*e)) {
        case entry_type::blob:
        case entry_type::string: {
            const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, e->content.size()));
            std::size_t n = e->content.size() - from;
            if (length != 0 && length < n) n = static_cast<std::size_t>(length);
            const auto begin = e->content.begin() + static_cast<std::ptrdiff_t>(from);
            answer_content(call, std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(n)));
            break;
        }
        case entry_type::integer:
        case entry_type::double_value:
            call.reply.result.value = e->number;
            answer_content(call, le_bytes(e->number));
            break;
        case entry_type::timestamp: answer_content(call, time_content(e->seconds, e->nanoseconds)); break;
        default: break;
        }
    }};

std::vector<std::uint8_t> metadata_record(const entry& e)
{
    body_writer w;
    if (e.type == entry_type::integer || e.type == entry_type::double_value) {
        w.byte_run(std::span<const std::uint8_t>{le_bytes(e.number)});
    } else if (e.type == entry_type::timestamp) {
        w.byte_run(std::span<const std::uint8_t>{time_content(e.seconds, e.nanoseconds)});
    } else {
        w.byte_run(std::span<const std::uint8_t>{e.content});
    }
    const std::uint8_t type = visible_type(e);
    w.varint(e.version).u8(type).uuid(e.last_transaction).uuid(zdr::uuid{}).u8(type).varint(0);
    return std::move(w.bytes);
}

const operation_registrar entry_metadata{2, [](operation_call& call) {
                                             body_reader r{call.body};
                                             const std::string_view name = r.name_with_zero();
                                             if (!read_whole(call, r)) return;
                                             const std::optional<entry> e = find_entry(call, name);
                                             if (e && (call.request.flags & existence_check) == 0)
                                                 answer_content(call, metadata_record(*e));
                                         }};

const operation_registrar get_entry_type{46, [](operation_call& call) {
                                             body_reader r{call.body};
                                             const std::string_view name = r.name_with_zero();
                                             if (!read_whole(call, r)) return;
                                             if (const std::optional<entry> e = find_entry(call, name))
                                                 answer_content(call, {visible_type(*e)});
                                         }};

const operation_registrar remove_entry{
    12, [](operation_call& call) {
        body_reader r{call.body};
        const std::string_view name = r.name_with_zero();
        const std::uint8_t type = r.u8();
        if (!read_whole(call, r) || !routed_by_name(call, name)) return;
        const zdr::uuid& txn = transaction_of(call);
        // A table another transaction has staged rows of stays
        // whole: nothing of it is removed (a removal that fails
        // for its own reasons still answers them).
        if (const std::optional<entry> seen = call.node.state<entry_store>().find(call.request.id, txn);
            seen && seen->type == entry_type::table && (type == entry_type::any || type == visible_type(*seen)) &&
            table_rows_staged(call.node, seen->name, txn))
            return fail(call, kerr::conflict);
        std::uint8_t removed = 0;
        bool table_record = false;
        change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
            if (!e) return kerr::entry_not_found;
            removed = visible_type(*e);
            if (type != entry_type::any && type != removed) return kerr::incompatible_type;
            table_record = e->type == entry_type::table;
            e.reset();
            return {};
        });
        if (call.reply.result.error) return;
        // A table removed for good takes its rows on every node.
        if (table_record && txn == zdr::uuid{}) forget_table(call.node, name);
        answer_content(call, {removed, 0x80});
    }};

// ------------------------------------------------------------------ writes

enum class write_mode { put, update };

// Put or update of one entry of `type` with the value fields of `v`.
void write_entry(operation_call& call, write_mode mode, std::string_view name, std::uint8_t type, const held& v,
                 std::pair<std::int64_t, std::int64_t> expiry)
{
    bool created = false;
    change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
        if (e && mode == write_mode::put) return kerr::entry_already_exists;
        if (e && e->type != type) return kerr::incompatible_type;
        created = !e;
        if (!e) e = new_entry(name, type, expiry);
        e->expiry_seconds = expiry.first;
        e->expiry_nanoseconds = expiry.second;
        store(*e, v);
        return {};
    });
    if (!call.reply.result.error && mode == write_mode::update) call.reply.result.value = created ? 1 : 0;
}

void register_content_writes(std::uint16_t put_code, std::uint16_t update_code, std::uint8_t type)
{
    for (const auto& [code, mode] :
         {std::pair{put_code, write_mode::put}, std::pair{update_code, write_mode::update}}) {
        operation_registrar{code, [mode = mode, type](operation_call& call) {
                                body_reader r{call.body};
                                const std::string_view name = r.name_with_zero();
                                held v;
                                v.content = r.byte_run();
                                const auto expiry = r.time();
                                if (read_whole(call, r)) write_entry(call, mode, name, type, v, expiry);
                            }};
    }
}

void register_value_writes(std::uint16_t put_code, std::uint16_t update_code, std::uint8_t type)
{
    for (const auto& [code, mode] :
         {std::pair{put_code, write_mode::put}, std::pair{update_code, write_mode::update}}) {
        operation_registrar{code, [mode = mode, type](operation_call& call) {
                                body_reader r{call.body};
                                const std::string_view name = r.name_with_zero();
                                held v;
                                if (type == entry_type::timestamp) {
                                    std::tie(v.seconds, v.nanoseconds) = r.time();
                                } else {
                                    v.number = r.value();
                                }
                                const auto expiry = r.time();
                                if (read_whole(call, r)) write_entry(call, mode, name, type, v, expiry);
                            }};
    }
}

// Get and update (32, 162): the previous content.
void register_get_and_update(std::uint16_t code, std::uint8_t type)
{
    operation_registrar{code, [type](operation_call& call) {
                            body_reader r{call.body};
                            const std::string_view name = r.name_with_zero();
                            const std::string_view content = r.byte_run();
                            const std::uint8_t expected = r.u8();
                            const auto expiry = r.time();
                            if (!read_whole(call, r)) return;
                            std::vector<std::uint8_t> previous;
                            change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
                                if (!e) return kerr::entry_not_found;
                                if (e->type != type || (expected != entry_type::any && expected != e->type))
                                    return kerr::incompatible_type;
                                previous = std::move(e->content);
                                e->content = to_bytes(content);
                                e->expiry_seconds = expiry.first;
                                e->expiry_nanoseconds = expiry.second;
                                return {};
                            });
                            if (!call.reply.result.error) answer_content(call, std::move(previous));
                        }};
}

// Compare and swap (34, 164): the previous content.
void register_compare_and_swap(std::uint16_t code, std::uint8_t type)
{
    operation_registrar{code, [type](operation_call& call) {
                            body_reader r{call.body};
                            const std::string_view name = r.name_with_zero();
                            const std::string_view content = r.byte_run();
                            const std::string_view comparand = r.byte_run();
                            const auto expiry = r.time();
                            if (!read_whole(call, r)) return;
                            std::vector<std::uint8_t> previous;
                            change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
                                if (!e) return kerr::entry_not_found;
                                if (e->type != type) return kerr::incompatible_type;
                                previous = e->content;
                                if (!equal(e->content, comparand)) return kerr::content_mismatch;
                                e->content = to_bytes(content);
                                e->expiry_seconds = expiry.first;
                                e->expiry_nanoseconds = expiry.second;
                                return {};
                            });
                            const bool answered =
                                !call.reply.result.error || call.reply.result.error == kerr::content_mismatch;
                            if (answered) answer_content(call, std::move(previous));
                        }};
}

// ------------------------------------------------------------------ additions

const operation_registrar add_integer{72, [](operation_call& call) {
                                          body_reader r{call.body};
                                          const std::string_view name = r.name_with_zero();
                                          const std::int64_t addend = r.value();
                                          const auto expiry = r.time();
                                          if (!read_whole(call, r)) return;
                                          std::int64_t now = 0;
                                          change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
                                              if (!e) return kerr::entry_not_found;
                                              if (e->type != entry_type::integer) return kerr::incompatible_type;
                                              if (__builtin_add_overflow(e->number, addend, &now))
                                                  return addend < 0 ? kerr::underflow : kerr::overflow;
                                              e->number = now;
                                              keep_or_set_expiry(*e, expiry);
                                              return {};
                                          });
                                          if (!call.reply.result.error) call.reply.result.value = now;
                                      }};

const operation_registrar add_double{62, [](operation_call& call) {
                                         body_reader r{call.body};
                                         const std::string_view name = r.name_with_zero();
                                         const std::int64_t addend_bits = r.value();
                                         const auto expiry = r.time();
                                         if (!read_whole(call, r)) return;
                                         std::int64_t now = 0;
                                         change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
                                             if (!e) return kerr::entry_not_found;
                                             if (e->type != entry_type::double_value) return kerr::incompatible_type;
                                             double value = 0;
                                             double addend = 0;
                                             std::memcpy(&value, &e->number, sizeof value);
                                             std::memcpy(&addend, &addend_bits, sizeof addend);
                                             value += addend;
                                             std::memcpy(&now, &value, sizeof now);
                                             e->number = now;
                                             keep_or_set_expiry(*e, expiry);
                                             return {};
                                         });
                                         if (!call.reply.result.error) call.reply.result.value = now;
                                     }};

const operation_registrar add_timestamp{67, [](operation_call& call) {
                                            body_reader r{call.body};
                                            const std::string_view name = r.name_with_zero();
                                            const auto [add_s, add_ns] = r.time();
                                            const auto expiry = r.time();
                                            if (!read_whole(call, r)) return;
                                            std::int64_t s = 0;
                                            std::int64_t ns = 0;
                                            change_entry(call, name, [&](std::optional<entry>& e) -> error_code {
                                                if (!e) return kerr::entry_not_found;
                                                if (e->type != entry_type::timestamp) return kerr::incompatible_type;
                                                // Nanoseconds stay within a second on both sides, so the sum fits.
                                                if (add_ns <= -1'000'000'000 || add_ns >= 1'000'000'000)
                                                    return kerr::unexpected_value;
                                                std::int64_t total_ns = e->nanoseconds + add_ns;
                                                std::int64_t carry = total_ns / 1'000'000'000;
                                                total_ns %= 1'000'000'000;
                                                if (total_ns < 0) {
                                                    total_ns += 1'000'000'000;
                                                    --carry;
                                                }
                                                if (__builtin_add_overflow(e->seconds, add_s, &s) ||
                                                    __builtin_add_overflow(s, carry, &s))
                                                    return add_s < 0 ? kerr::underflow : kerr::overflow;
                                                ns = total_ns;
                                                e->seconds = s;
                                                e->nanoseconds = ns;
                                                keep_or_set_expiry(*e, expiry);
                                                return {};
                                            });
                                            if (!call.reply.result.error) answer_content(call, time_content(s, ns));
                                        }};

// Registers the table-driven operations at start-up.
[[maybe_unused]] const bool registered = [] {
    register_content_writes(30, 31, entry_type::blob);
    register_content_writes(160, 161, entry_type::string);
    register_value_writes(70, 71, entry_type::integer);
    register_value_writes(60, 61, entry_type::double_value);
    register_value_writes(65, 66, entry_type::timestamp);
    register_get_and_update(32, entry_type::blob);
    register_get_and_update(162, entry_type::string);
    register_compare_and_swap(34, entry_type::blob);
    register_compare_and_swap(164, entry_type::string);
    return true;
}();

} // namespace

} // namespace zdr::test::node
