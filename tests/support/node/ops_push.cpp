// Batch push operations of the node double; see ops_push.hpp.
//
// Body layouts, read here from the bytes:
//   144  u8 fast, u8 options, FIELDS, where_duplicate (varint n, n x 8 bytes)
//   145  FIELDS, pieces (varint n, n x 4 varints: begin s, begin ns, end s, end ns)
//   146  u8 options, FIELDS, where_duplicate
// FIELDS: bare name table; varint column count, per column byte run name,
// u8 type, varint index, flag + byte run symbol table; varint shard size,
// varint ttl, varint flags; byte run shard entry name; varint shard start;
// varint n + n x 8 bytes row offsets; varint n + n byte runs column names;
// varint n + n x 8 bytes column indexes; varint n column values, each u8 kind
// (0 int64, 1 double, 2 byte runs, 3 16-byte times), varint count, values.
#include "tests/support/node/ops_push.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/ops_common.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

struct push_counters {
    std::atomic<std::uint64_t> by_operation[3]{};
};

struct decoded_push {
    std::string table;
    std::string shard_name;
    std::int64_t shard_size = 0;
    std::int64_t shard_start = 0;
    std::vector<std::int64_t> offsets;
    std::vector<std::uint64_t> column_indexes;
    std::uint64_t column_total = 0;               // columns of the table
    std::vector<std::vector<pushed_cell>> values; // per pushed column
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>> pieces;
};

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

bool read_fields(body_reader& r, decoded_push& p)
{
    p.table = std::string{r.bare_name()};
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
    (void)r.varint(); // flags
    p.shard_name = std::string{r.byte_run()};
    p.shard_start = static_cast<std::int64_t>(r.varint());
    const std::uint64_t offsets = count_of(r, 8);
    for (std::uint64_t i = 0; i < offsets && r.ok(); ++i) p.offsets.push_back(static_cast<std::int64_t>(r.u64()));
    const std::uint64_t names = count_of(r, 1);
    for (std::uint64_t i = 0; i < names && r.ok(); ++i) (void)r.byte_run();
    const std::uint64_t indexes = count_of(r, 8);
    for (std::uint64_t i = 0; i < indexes && r.ok(); ++i) p.column_indexes.push_back(r.u64());
    const std::uint64_t entries = count_of(r, 2);
    for (std::uint64_t e = 0; e < entries && r.ok(); ++e) {
        const std::uint8_t kind = r.u8();
        const std::uint64_t n = count_of(r, kind == 2 ? 1 : kind == 3 ? 16 : 8);
        auto& out = p.values.emplace_back();
        out.reserve(n);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            switch (kind) {
            case 0: out.emplace_back(static_cast<std::int64_t>(r.u64())); break;
            case 1: out.emplace_back(std::bit_cast<double>(r.u64())); break;
            case 2: out.emplace_back(std::string{r.byte_run()}); break;
            case 3: {
                const auto s = static_cast<std::int64_t>(r.u64());
                const auto ns = static_cast<std::int64_t>(r.u64());
                out.emplace_back(std::make_pair(s, ns));
                break;
            }
            default: r.take(r.left() + 1); break;
            }
        }
    }
    return r.ok();
}

void skip_where_duplicate(body_reader& r)
{
    const std::uint64_t n = count_of(r, 8);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) (void)r.u64();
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
    return {ns / 1'000'000'000, ns % 1'000'000'000};
}

void store(operation_call& call, std::uint16_t operation)
{
    body_reader r{call.body};
    decoded_push p;
    if (operation == 144) {
        (void)r.u8();
        (void)r.u8();
    } else if (operation == 146) {
        (void)r.u8();
    }
    if (!read_fields(r, p)) return fail(call, zdr::serialization::error::unexpected_eof);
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
    if (!read_whole(call, r, 1) || !routed_by_name(call, p.shard_name)) return;
    if (p.column_indexes.size() != p.values.size()) return fail(call, kerr::unexpected_value);
    const std::size_t rows = p.offsets.size();
    for (const auto& v : p.values)
        if (!v.empty() && v.size() != rows) return fail(call, kerr::unexpected_value);

    std::uint64_t width = p.column_total;
    for (const auto index : p.column_indexes) width = std::max<std::uint64_t>(width, index + 1);
    body_writer appended;
    for (std::size_t i = 0; i < rows; ++i) {
        pushed_row row;
        std::tie(row.seconds, row.nanoseconds) = time_of(p, p.offsets[i]);
        row.cells.resize(width);
        for (std::size_t c = 0; c < p.values.size(); ++c)
            if (!p.values[c].empty()) row.cells[p.column_indexes[c]] = p.values[c][i];
        encode_row(appended, row);
    }

    const std::string name = p.shard_name;
    const error_code ec = call.node.state<entry_store>().modify(
        call.request.id, transaction_of(call), [&](std::optional<entry>& e) -> error_code {
            if (!e) {
                e.emplace();
                e->name = name;
                e->type = entry_type::blob;
            }
            if (!p.pieces.empty()) {
                // Keep the rows outside every piece.
                auto kept = decode_rows(e->content, 0);
                body_writer w;
                for (const auto& row : kept) {
                    const std::pair<std::int64_t, std::int64_t> t{row.seconds, row.nanoseconds};
                    bool inside = false;
                    for (const auto& [b, en] : p.pieces) inside = inside || (t >= b && t < en);
                    if (!inside) encode_row(w, row);
                }
                e->content = std::move(w.bytes);
            }
            e->content.insert(e->content.end(), appended.bytes.begin(), appended.bytes.end());
            ++e->version;
            return {};
        });
    if (ec.failed()) return fail(call, ec);
    call.node.state<push_counters>().by_operation[operation - 144].fetch_add(1);
}

const operation_registrar push_rows{144, [](operation_call& call) { store(call, 144); }};
const operation_registrar truncate_rows{145, [](operation_call& call) { store(call, 145); }};
const operation_registrar push_rows_async{146, [](operation_call& call) { store(call, 146); }};

} // namespace

std::vector<pushed_row> pushed_rows(node_core& node, std::string_view table)
{
    const std::string prefix = "..ts." + std::string{table} + ".bkt.";
    std::vector<pushed_row> out;
    for (const entry& e :
         node.state<entry_store>().select([&](const entry& e) { return e.name.starts_with(prefix); })) {
        // The shard start: the 18 digits (or more, or a sign) after the prefix.
        const std::string_view rest = std::string_view{e.name}.substr(prefix.size());
        const std::size_t digits = rest.find(".shrd.");
        const std::int64_t start = std::stoll(std::string{rest.substr(0, digits)});
        auto rows = decode_rows(e.content, start);
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return out;
}

std::uint64_t push_requests(node_core& node, std::uint16_t operation)
{
    if (operation < 144 || operation > 146) return 0;
    return node.state<push_counters>().by_operation[operation - 144].load();
}

} // namespace zdr::test::node
