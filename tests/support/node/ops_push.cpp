// Batch push operations of the node double; see ops_push.hpp.
//
// Body layouts, read here from the bytes:
//   144  u8 fast, u8 options, FIELDS, where_duplicate (varint n, n x 8 bytes)
//   145  FIELDS, pieces (varint n, n x 4 varints: begin s, begin ns, end s, end ns)
//   146  u8 options, FIELDS, where_duplicate
// FIELDS: bare name table; varint column count, per column byte run name,
// u8 type, varint index, flag + byte run symbol table; varint shard size,
// varint ttl, varint flags (bit 0 or 1: a timestamped table; neither, 4 as
// the client creates it: a general table; no bit above 4); byte run shard entry name; varint shard start;
// varint n + n x 8 bytes row offsets (one per row of a timestamped table,
// none for a general table, whose rows are the values' count and keep no
// time: they are stored at time 0); varint n + n byte runs column names;
// varint n + n x 8 bytes column indexes; varint n column values, each u8 kind
// (0 int64, 1 double, 2 byte runs, 3 16-byte times), varint count, values.
#include "tests/support/node/ops_push.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/ops_common.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

constexpr std::uint64_t max_column_index = std::uint64_t{1} << 16;
constexpr std::uint64_t max_pushed_cells = std::uint64_t{1} << 26;

struct push_counters {
    std::atomic<std::uint64_t> by_operation[3]{};
};

// One pushed column's values, read in place from the body.
struct pushed_values {
    std::uint8_t kind = 0;              // 0 int64, 1 double, 2 byte runs, 3 16-byte times
    std::uint64_t count = 0;            // values
    const std::uint8_t* raw = nullptr;  // kinds 0, 1, 3: count x 8 or 16 bytes
    std::vector<std::string_view> runs; // kind 2
};

struct decoded_push {
    std::string_view table;
    std::string_view shard_name;
    std::int64_t shard_size = 0;
    std::uint64_t flags = 0; // the table's kind: bit 0 or 1 timestamped, else general
    std::int64_t shard_start = 0;
    const std::uint8_t* offsets = nullptr; // offset_count x 8 bytes
    std::uint64_t offset_count = 0;
    std::vector<std::uint64_t> column_indexes;
    std::uint64_t column_total = 0;    // columns of the table
    std::vector<pushed_values> values; // per pushed column
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>> pieces;

    // Back to a fresh decoding, keeping the vectors' room.
    void clear()
    {
        table = shard_name = {};
        shard_size = 0;
        flags = 0;
        shard_start = 0;
        offsets = nullptr;
        offset_count = 0;
        column_indexes.clear();
        column_total = 0;
        values.clear();
        pieces.clear();
    }
};

// A little-endian 8-byte value, read whole (a byte-by-byte loop is what a
// storing node spent most of its time on).
inline std::uint64_t load_u64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

// Reads a count whose elements take at least `min_size` bytes each; fails
// the reader when the body cannot hold that many.
std::uint64_t count_of(body_reader& r, std::size_t min_size)
{
    const std::uint64_t n = r.varint();
    if (min_size != 0 && n > r.left() / min_size) {
        r.take(r.left() + 1);
        return 0;
    }
    return n;
}

// `keep_runs`: the byte runs of string and blob columns are kept as views
// for storing; a node that only acknowledges checks them and keeps nothing.
bool read_fields(body_reader& r, decoded_push& p, bool keep_runs)
{
    p.table = r.bare_name();
    const std::uint64_t columns = count_of(r, 4);
    p.column_total = columns;
    for (std::uint64_t i = 0; i < columns && r.ok(); ++i) {
        (void)r.byte_run();
        (void)r.u8();
        (void)r.varint();
        if (r.flag()) (void)r.byte_run();
    }
    p.shard_size = static_cast<std::int64_t>(r.varint());
    (void)r.varint(); // ttl
    p.flags = r.varint();
    p.shard_name = r.byte_run();
    p.shard_start = static_cast<std::int64_t>(r.varint());
    p.offset_count = count_of(r, 8);
    p.offsets = r.take(static_cast<std::size_t>(p.offset_count * 8));
    const std::uint64_t names = count_of(r, 1);
    for (std::uint64_t i = 0; i < names && r.ok(); ++i) (void)r.byte_run();
    const std::uint64_t indexes = count_of(r, 8);
    for (std::uint64_t i = 0; i < indexes && r.ok(); ++i) p.column_indexes.push_back(r.u64());
    const std::uint64_t entries = count_of(r, 2);
    p.values.reserve(static_cast<std::size_t>(entries));
    for (std::uint64_t e = 0; e < entries && r.ok(); ++e) {
        auto& out = p.values.emplace_back();
        out.kind = r.u8();
        const std::size_t width = out.kind == 2 ? 1 : out.kind == 3 ? 16 : 8;
        out.count = count_of(r, width);
        if (out.kind > 3) {
            // An unknown kind is refused unless it holds no value at all.
            if (out.count != 0) r.take(r.left() + 1);
            continue;
        }
        if (out.kind != 2) {
            out.raw = r.take(static_cast<std::size_t>(out.count * width));
            continue;
        }
        if (!keep_runs) {
            for (std::uint64_t i = 0; i < out.count && r.ok(); ++i) (void)r.byte_run();
            continue;
        }
        out.runs.reserve(static_cast<std::size_t>(out.count));
        for (std::uint64_t i = 0; i < out.count && r.ok(); ++i) out.runs.push_back(r.byte_run());
    }
    return r.ok();
}

void skip_where_duplicate(body_reader& r)
{
    const std::uint64_t n = count_of(r, 8);
    (void)r.take(static_cast<std::size_t>(n * 8));
}

// Bucket content: rows one after the other, each varint seconds, varint
// nanoseconds, varint cell count, per cell u8 tag (0 none, 1 int64 value,
// 2 double value, 3 byte run, 4 time) and its value.
void encode_row(body_writer& w, const pushed_row& row)
{
    w.svarint(row.seconds).svarint(row.nanoseconds).varint(row.cells.size());
    for (const auto& c : row.cells) {
        w.u8(static_cast<std::uint8_t>(c.index()));
        if (const auto* i = std::get_if<std::int64_t>(&c))
            w.value(*i);
        else if (const auto* d = std::get_if<double>(&c))
            w.u64(std::bit_cast<std::uint64_t>(*d));
        else if (const auto* s = std::get_if<std::string>(&c))
            w.byte_run(*s);
        else if (const auto* t = std::get_if<std::pair<std::int64_t, std::int64_t>>(&c))
            w.svarint(t->first).svarint(t->second);
    }
}

std::vector<pushed_row> decode_rows(std::span<const std::uint8_t> content, std::int64_t shard_start)
{
    std::vector<pushed_row> rows;
    body_reader r{content};
    while (r.ok() && r.left() != 0) {
        pushed_row row;
        row.shard_start = shard_start;
        row.seconds = static_cast<std::int64_t>(r.varint());
        row.nanoseconds = static_cast<std::int64_t>(r.varint());
        const std::uint64_t n = r.varint();
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            switch (r.u8()) {
            case 1: row.cells.emplace_back(static_cast<std::int64_t>(r.u64())); break;
            case 2: row.cells.emplace_back(std::bit_cast<double>(r.u64())); break;
            case 3: row.cells.emplace_back(std::string{r.byte_run()}); break;
            case 4: {
                const auto s = static_cast<std::int64_t>(r.varint());
                row.cells.emplace_back(std::make_pair(s, static_cast<std::int64_t>(r.varint())));
                break;
            }
            default: row.cells.emplace_back(std::monostate{}); break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::pair<std::int64_t, std::int64_t> time_of(const decoded_push& p, std::int64_t offset)
{
    std::int64_t ns = offset;
    if (p.shard_size != std::numeric_limits<std::int64_t>::max()) ns += p.shard_start * 1'000'000;
    // Floored, so that a time before 1970 keeps its nanoseconds in
    // 0..999,999,999 and orders correctly as a (seconds, nanoseconds) pair.
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t nanoseconds = ns % 1'000'000'000;
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += 1'000'000'000;
    }
    return {seconds, nanoseconds};
}

// Writes bucket rows through a raw pointer into room reserved beforehand.
struct row_writer {
    std::uint8_t* p;

    void u8(std::uint8_t v) { *p++ = v; }
    void u64(std::uint64_t v)
    {
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
    void varint(std::uint64_t v)
    {
        while (v >= 0x80) {
            *p++ = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<std::uint8_t>(v);
    }
    void bytes(std::string_view b)
    {
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
        p += b.size();
    }
};

// The most bytes a varint takes, and a cell at most (tag and two varints).
constexpr std::size_t varint_max = 10;
constexpr std::size_t cell_max = 1 + 2 * varint_max;

// Room that grows without clearing its bytes: the rows are written over it.
struct row_room {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;

    std::uint8_t* reserve(std::size_t n)
    {
        if (n > capacity) {
            bytes.reset(new std::uint8_t[n]);
            capacity = n;
        }
        return bytes.get();
    }
    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

// Encodes the request's rows in the layout above into `out` (replacing its
// bytes), straight from the body: each cell is the value of the pushed
// column whose index it is, or none. Runs outside the store's lock, so that
// connections encode their pushes side by side.
void encode_pushed_rows(row_room& out, const decoded_push& p, std::uint64_t rows, std::uint64_t width)
{
    // Pushed column of each table column index (the last one naming it wins).
    std::vector<const pushed_values*> by_index(static_cast<std::size_t>(width), nullptr);
    for (std::size_t c = 0; c < p.values.size(); ++c)
        if (p.values[c].count != 0) by_index[static_cast<std::size_t>(p.column_indexes[c])] = &p.values[c];
    // Room for the worst case: every number at its longest varint; the
    // bytes of every byte run once.
    std::size_t room = static_cast<std::size_t>(rows) * (3 * varint_max + by_index.size() * cell_max);
    for (const pushed_values* v : by_index)
        if (v != nullptr && v->kind == 2)
            for (const std::string_view run : v->runs) room += run.size();
    row_writer w{out.reserve(room)};
    for (std::size_t i = 0; i < rows; ++i) {
        // A general table's rows keep no time: they are stored at time 0.
        const auto [seconds, nanoseconds] = p.offset_count == 0
                                                ? std::pair<std::int64_t, std::int64_t>{0, 0}
                                                : time_of(p, static_cast<std::int64_t>(load_u64(p.offsets + 8 * i)));
        w.varint(static_cast<std::uint64_t>(seconds));
        w.varint(static_cast<std::uint64_t>(nanoseconds));
        w.varint(width);
        for (const pushed_values* v : by_index) {
            if (v == nullptr) {
                w.u8(0);
                continue;
            }
            switch (v->kind) {
            case 0:
                w.u8(1);
                w.u64(load_u64(v->raw + 8 * i));
                break;
            case 1:
                w.u8(2);
                w.u64(load_u64(v->raw + 8 * i));
                break;
            case 2:
                w.u8(3);
                w.varint(v->runs[i].size());
                w.bytes(v->runs[i]);
                break;
            default:
                w.u8(4);
                w.varint(load_u64(v->raw + 16 * i));
                w.varint(load_u64(v->raw + 16 * i + 8));
                break;
            }
        }
    }
    out.size = static_cast<std::size_t>(w.p - out.bytes.get());
}

// The property maps of the latest push requests, for the tests that check
// what a push sends beside its rows; kept only while a test asks for them,
// so that benchmarks pay one flag test per request.
std::atomic<bool> push_properties_kept{false};

struct push_property_log {
    static constexpr std::size_t kept = 4096;
    std::mutex lock;
    std::deque<std::map<std::string, std::string>> maps;
};

void note_properties(operation_call& call)
{
    if (!push_properties_kept.load(std::memory_order_relaxed)) return;
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : call.request.context) map.emplace(key, value);
    auto& log = call.node.state<push_property_log>();
    const std::lock_guard guard{log.lock};
    if (log.maps.size() == push_property_log::kept) log.maps.pop_front();
    log.maps.push_back(std::move(map));
}

// A push request read and checked apart from the node's state: its rows
// laid out as the bucket stores them (when the node keeps them), or the
// code that refuses it.
struct prepared_push {
    error_code failure;
    bool keep = false;
    std::string name;                     // the bucket entry
    std::vector<std::uint8_t> rows_bytes; // the rows, in the bucket's layout
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>> pieces;
};

// Decodes and checks the body, and lays its rows out; touches nothing of
// the node but its parameters, so the requests of one message are prepared
// side by side.
prepared_push prepare_push(node_core& node, const chord::chord_carrier_request& request, std::uint8_t format,
                           std::span<const std::uint8_t> body, std::uint16_t operation)
{
    prepared_push out;
    body_reader r{body};
    // Reused by each request the thread reads, so that its vectors keep their
    // room (every view in it is set again from this body).
    thread_local decoded_push reused;
    reused.clear();
    decoded_push& p = reused;
    if (operation == 144) {
        (void)r.u8();
        (void)r.u8();
    } else if (operation == 146) {
        (void)r.u8();
    }
    out.keep = node.parameters().keep_pushed_rows;
    const auto refuse = [&out](const error_code& ec) {
        out.failure = ec;
        return std::move(out);
    };
    if (!read_fields(r, p, out.keep)) return refuse(zdr::serialization::error::unexpected_eof);
    if (operation == 145) {
        const std::uint64_t n = count_of(r, 4);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            const auto bs = static_cast<std::int64_t>(r.varint());
            const auto bn = static_cast<std::int64_t>(r.varint());
            const auto es = static_cast<std::int64_t>(r.varint());
            const auto en = static_cast<std::int64_t>(r.varint());
            p.pieces.push_back({{bs, bn}, {es, en}});
        }
    } else {
        skip_where_duplicate(r);
    }
    // The body must read exactly, in format 1 (as read_whole decides), and
    // be routed by its bucket's name (as routed_by_name decides).
    if (!r.finish() || format != 1)
        return refuse(r.ok() ? zdr::serialization::error::unexpected_byte : zdr::serialization::error::unexpected_eof);
    if (zdr::id_of_name(p.shard_name) != request.id) return refuse(kerr::unexpected_value);
    if (p.column_indexes.size() != p.values.size()) return refuse(kerr::unexpected_value);
    // A timestamped table's rows are its offsets; a general table's push
    // carries none, its rows being the columns' common value count.
    const bool timestamped = (p.flags & 3) != 0;
    if ((p.flags & ~std::uint64_t{7}) != 0) return refuse(kerr::unexpected_value);
    if (!timestamped && p.offset_count != 0) return refuse(kerr::unexpected_value);
    std::uint64_t rows = p.offset_count;
    if (!timestamped)
        for (const auto& v : p.values)
            if (v.count != 0) rows = v.count;
    for (const auto& v : p.values)
        if (v.count != 0 && v.count != rows) return refuse(kerr::unexpected_value);

    // Every stored row holds a cell per column up to the highest index named:
    // an index no table reaches (or whose successor wraps), or more cells than
    // any push holds, is refused before anything is sized by it.
    std::uint64_t width = p.column_total;
    for (const auto index : p.column_indexes) {
        if (index >= max_column_index) return refuse(kerr::unexpected_value);
        width = std::max<std::uint64_t>(width, index + 1);
    }
    if (width != 0 && rows > max_pushed_cells / width) return refuse(kerr::unexpected_value);
    if (!out.keep) return out;

    out.name = std::string{p.shard_name};
    out.pieces = std::move(p.pieces);
    thread_local row_room encoded;
    encode_pushed_rows(encoded, p, rows, width);
    // The rows get storage of their own here, outside the store's lock: a
    // bucket that holds nothing yet takes that storage as it is, so the lock
    // covers no copy (connections storing side by side would queue on it).
    out.rows_bytes.assign(encoded.view().begin(), encoded.view().end());
    return out;
}

// Takes a prepared push into the node: the request's properties noted, its
// rows appended to the bucket (a truncate first removes the bucket's rows
// inside its pieces), or its refusal answered.
void apply_push(operation_call& call, std::uint16_t operation, prepared_push& p)
{
    note_properties(call);
    if (p.failure.failed()) return fail(call, p.failure);
    if (!p.keep) {
        call.node.state<push_counters>().by_operation[operation - 144].fetch_add(1);
        return;
    }
    const error_code ec = call.node.state<entry_store>().modify_in_place(
        call.request.id, transaction_of(call), [&](entry& e, bool created) {
            if (created) {
                e.name = p.name;
                e.type = entry_type::blob;
            }
            if (!p.pieces.empty()) {
                // Keep the rows outside every piece.
                auto kept = decode_rows(e.content, 0);
                body_writer w;
                for (const auto& row : kept) {
                    const std::pair<std::int64_t, std::int64_t> t{row.seconds, row.nanoseconds};
                    bool inside = false;
                    for (const auto& [b, en] : p.pieces) inside = inside || (t >= b && t < en);
                    if (!inside) encode_row(w, row);
                }
                e.content = std::move(w.bytes);
            }
            if (e.content.empty())
                e.content.swap(p.rows_bytes);
            else
                e.content.insert(e.content.end(), p.rows_bytes.begin(), p.rows_bytes.end());
            ++e.version;
        });
    if (ec.failed()) return fail(call, ec);
    call.node.state<push_counters>().by_operation[operation - 144].fetch_add(1);
}

void store(operation_call& call, std::uint16_t operation)
{
    prepared_push p = prepare_push(call.node, call.request, call.format, call.body, operation);
    apply_push(call, operation, p);
}

// The pushes of one batched message are prepared side by side and applied
// in the message's order.
operation_preparer push_preparer(std::uint16_t operation)
{
    return [operation](node_core& node, const chord::chord_carrier_request& request, std::uint8_t format,
                       std::span<const std::uint8_t> body) -> operation_handler {
        auto p = std::make_shared<prepared_push>(prepare_push(node, request, format, body, operation));
        return [operation, p](operation_call& call) { apply_push(call, operation, *p); };
    };
}

const operation_registrar push_rows{144, [](operation_call& call) { store(call, 144); }, push_preparer(144)};
const operation_registrar truncate_rows{145, [](operation_call& call) { store(call, 145); }, push_preparer(145)};
const operation_registrar push_rows_async{146, [](operation_call& call) { store(call, 146); }, push_preparer(146)};

} // namespace

namespace {

// A bucket entry's name: "..ts.{table}.bkt.", the shard start in decimal
// (zero-padded to 18 characters as the client writes it; any width is read),
// then nothing or the storage suffix of a table with a time to live,
// ".shrd.{size}.ttl.{ttl}" (".shrd.{size}" or ".ttl.{ttl}" alone are read
// too). The name is a bucket of `table` exactly: a table "a.bkt.x" beside
// "a" has bucket names that begin like a's, and they are not a's.
std::optional<std::int64_t> bucket_shard_of(std::string_view name, std::string_view table)
{
    constexpr std::string_view head = "..ts.", tail = ".bkt.";
    if (!name.starts_with(head)) return std::nullopt;
    name.remove_prefix(head.size());
    if (!name.starts_with(table)) return std::nullopt;
    name.remove_prefix(table.size());
    if (!name.starts_with(tail)) return std::nullopt;
    name.remove_prefix(tail.size());
    const auto digits = [](std::string_view text) {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        return n;
    };
    const std::size_t sign = name.starts_with('-') ? 1 : 0;
    const std::size_t number = sign + digits(name.substr(sign));
    if (number == sign) return std::nullopt;
    std::int64_t start = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + number, start);
    if (parsed.ec != std::errc{} || parsed.ptr != name.data() + number) return std::nullopt;
    std::string_view suffix = name.substr(number);
    const auto take_number = [&](std::string_view label) {
        if (!suffix.starts_with(label)) return false;
        suffix.remove_prefix(label.size());
        const std::size_t n = digits(suffix);
        suffix.remove_prefix(n);
        return n != 0;
    };
    if (suffix.starts_with(".shrd.") && !take_number(".shrd.")) return std::nullopt;
    if (suffix.starts_with(".ttl.") && !take_number(".ttl.")) return std::nullopt;
    if (!suffix.empty()) return std::nullopt;
    return start;
}

} // namespace

std::optional<std::int64_t> pushed_bucket_shard(std::string_view name, std::string_view table)
{
    return bucket_shard_of(name, table);
}

void keep_push_request_properties(bool keep) noexcept { push_properties_kept.store(keep); }

std::vector<std::map<std::string, std::string>> push_request_properties(node_core& node)
{
    auto& log = node.state<push_property_log>();
    const std::lock_guard guard{log.lock};
    std::vector<std::map<std::string, std::string>> out(log.maps.begin(), log.maps.end());
    log.maps.clear();
    return out;
}

std::vector<pushed_row> pushed_rows(node_core& node, std::string_view table)
{
    std::vector<pushed_row> out;
    for (const entry& e :
         node.state<entry_store>().select([&](const entry& e) { return bucket_shard_of(e.name, table).has_value(); })) {
        const std::int64_t start = *bucket_shard_of(e.name, table);
        auto rows = decode_rows(e.content, start);
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return out;
}

std::vector<std::int64_t> pushed_shard_starts(node_core& node, std::string_view table)
{
    std::vector<std::int64_t> out;
    // Read where the entries are stored, none copied: a bucket holds rows
    // exactly when its content is not empty (rows are stored back to back).
    (void)node.state<entry_store>().select([&](const entry& e) {
        if (e.content.empty()) return false;
        if (const auto start = bucket_shard_of(e.name, table)) out.push_back(*start);
        return false;
    });
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> pushed_bucket_stamps(node_core& node, std::string_view table)
{
    std::vector<std::pair<std::string, std::uint64_t>> out;
    (void)node.state<entry_store>().select([&](const entry& e) {
        if (bucket_shard_of(e.name, table)) out.emplace_back(e.name, e.stamp);
        return false;
    });
    return out;
}

void edit_pushed_rows(node_core& node, std::string_view table,
                      const std::function<void(std::map<std::int64_t, std::vector<pushed_row>>&)>& edit)
{
    entry_store& store = node.state<entry_store>();
    const std::vector<entry> buckets =
        store.select([&](const entry& e) { return bucket_shard_of(e.name, table).has_value(); });
    if (buckets.empty()) return;
    std::map<std::int64_t, std::vector<pushed_row>> rows;
    std::map<std::int64_t, std::vector<std::string>> names;
    for (const entry& e : buckets) {
        const std::int64_t start = *bucket_shard_of(e.name, table);
        auto decoded = decode_rows(e.content, start);
        auto& held = rows[start];
        held.insert(held.end(), std::make_move_iterator(decoded.begin()), std::make_move_iterator(decoded.end()));
        names[start].push_back(e.name);
    }
    edit(rows);
    for (const auto& [start, bucket_names] : names) {
        body_writer w;
        for (const pushed_row& row : rows[start]) encode_row(w, row);
        for (std::size_t i = 0; i < bucket_names.size(); ++i) {
            std::vector<std::uint8_t> content = i == 0 ? w.bytes : std::vector<std::uint8_t>{};
            (void)store.modify(zdr::id_of_name(bucket_names[i]), {}, [&](std::optional<entry>& e) -> error_code {
                if (e) e->content = std::move(content);
                return {};
            });
        }
    }
}

error_code stage_pushed_rows(node_core& node, std::string_view table, const zdr::uuid& txn,
                             const std::function<std::uint64_t(std::vector<pushed_row>&, std::int64_t)>& edit,
                             std::vector<staged_bucket>& staged)
{
    entry_store& store = node.state<entry_store>();
    // The committed buckets, each read as the transaction sees it.
    std::vector<std::string> names;
    (void)store.select([&](const entry& e) {
        if (bucket_shard_of(e.name, table)) names.push_back(e.name);
        return false;
    });
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> rewritten; // name position, new content
    std::vector<std::uint64_t> counts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::optional<entry> seen = store.find(names[i], txn);
        if (!seen) continue;
        const std::int64_t start = *bucket_shard_of(seen->name, table);
        std::vector<pushed_row> rows = decode_rows(seen->content, start);
        const std::uint64_t count = edit(rows, start);
        if (count == 0) continue;
        body_writer w;
        for (const pushed_row& row : rows) encode_row(w, row);
        rewritten.emplace_back(i, std::move(w.bytes));
        counts.push_back(count);
    }
    staged.clear();
    for (std::size_t k = 0; k < rewritten.size(); ++k) {
        const std::string& name = names[rewritten[k].first];
        const error_code ec = store.modify(zdr::id_of_name(name), txn, [&](std::optional<entry>& e) -> error_code {
            if (e) e->content = std::move(rewritten[k].second);
            return {};
        });
        if (ec) {
            for (const staged_bucket& done : staged) (void)store.set_state(zdr::id_of_name(done.name), txn, 3);
            staged.clear();
            return ec;
        }
        staged.push_back({name, counts[k]});
    }
    return {};
}

bool table_rows_staged(const node_core& node, std::string_view table, const zdr::uuid& txn)
{
    return staged_on_ring(node, txn, [&](const entry& e) { return bucket_shard_of(e.name, table).has_value(); });
}

std::uint64_t push_requests(node_core& node, std::uint16_t operation)
{
    if (operation < 144 || operation > 146) return 0;
    return node.state<push_counters>().by_operation[operation - 144].load();
}

} // namespace zdr::test::node
