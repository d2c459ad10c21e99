/*
 * Copies rows taken from a bulk reader into Arrow C structures: a struct array with one child per
 * column, a matching schema, or a stream that yields that one batch. fetch_arrow_stream
 * prefetches, then get_arrow_stream wraps what export_arrow_batch built. arrow_kind picks both a
 * column's buffers and its format in the schema, so that the two agree. What an exported structure
 * points to lives in a heap owner behind private_data, which the release callback deletes.
 */
#include "zdr/query/distributed/bulk_arrow.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "zdr/client/handle.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::query {

namespace {

constexpr std::int64_t arrow_last_second = 9'223'372'036;

struct arrow_buffer_free {
    void operator()(void* p) const noexcept { std::free(p); }
};
using arrow_buffer = std::unique_ptr<void, arrow_buffer_free>;

[[nodiscard]] arrow_buffer arrow_alloc(std::size_t bytes)
{
    // std::aligned_alloc wants a multiple of the alignment, so 65 bytes become 128. Zero bytes
    // become 64: even an empty column gets a non-null buffer, by which arrow_array_of tells that
    // there is a bytes buffer to list.
    const std::size_t size = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    void* p = std::aligned_alloc(64, size);
    if (p == nullptr) throw std::bad_alloc{};
    // Validity bits start unset and the slots of null times are not written later, so both rely on
    // these zeros.
    std::memset(p, 0, size);
    return arrow_buffer{p};
}

// What one array owns: its buffers, the buffer list and its children.
struct arrow_array_owner {
    // `list` holds the addresses of these buffers and `child_list` those of the elements of
    // `children`, so `children` must have its final size before `child_list` is filled.
    std::vector<arrow_buffer> buffers;
    std::vector<const void*> list;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_list;
};

// What one schema owns. The exported format and name point into these strings, so the owner must
// stay at one address until released: moving a short std::string can move its characters.
struct arrow_schema_owner {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_list;
};

// The release callback of an array or a schema whose private data is an
// `Owner`: the children are released first, then the owner; the structure
// is marked released.
template <class Owner, class Arrow>
void arrow_release(Arrow* a)
{
    // A null release means released already or moved away, so a second call does nothing; a child
    // that a consumer moved out is skipped below for the same reason.
    if (a == nullptr || a->release == nullptr) return;
    auto* owner = static_cast<Owner*>(a->private_data);
    for (Arrow& c : owner->children)
        if (c.release != nullptr) c.release(&c);
    delete owner;
    a->release = nullptr;
}

constexpr auto arrow_release_array = &arrow_release<arrow_array_owner, ArrowArray>;
constexpr auto arrow_release_schema = &arrow_release<arrow_schema_owner, ArrowSchema>;

// The kinds are 0 doubles, 1 blobs, 2 int64s, 3 time points and 4 texts. The two special indexes
// are tested first, as they decide the kind whatever `type` holds; type 5 is handled as text.
[[nodiscard]] std::int8_t arrow_kind(const bulk_reader_column& c) noexcept
{
    if (c.index == bulk_table_index) return 4;
    if (c.index == bulk_timestamp_index) return 3;
    return c.type == 5 ? 4 : c.type;
}

// The validity bits of one column (all unset at first) and its nulls, counted
// as the rows are marked.
struct arrow_validity {
    explicit arrow_validity(std::size_t n) : buffer(arrow_alloc((n + 7) / 8)) {}

    // Bits count from the lowest of each byte: row 10 is bit 2 of byte 1. A null row leaves its
    // bit unset and adds to `nulls`, so a row must be marked exactly once.
    void mark(std::size_t r, bool valid) noexcept
    {
        auto* bits = static_cast<std::uint8_t*>(buffer.get());
        if (valid)
            bits[r / 8] = static_cast<std::uint8_t>(bits[r / 8] | (1u << (r % 8)));
        else
            ++nulls;
    }

    arrow_buffer buffer;
    std::int64_t nulls = 0;
};

// Doubles (kind 0), int64s (2) and time points (3, as nanoseconds): eight
// bytes a row; a null row's value stays zero where it is not copied.
[[nodiscard]] arrow_buffer arrow_fixed_values(std::int8_t kind, const void* values, std::size_t n,
                                              arrow_validity& validity)
{
    arrow_buffer data;
    switch (kind) {
    case 0: {
        const auto* v = static_cast<const double*>(values);
        data = arrow_alloc(n * 8);
        std::memcpy(data.get(), v, n * 8);
        // NaN is the null of doubles, the one value that differs from itself. It stays in the
        // copied values, where the unset bit covers it.
        for (std::size_t r = 0; r < n; ++r) validity.mark(r, v[r] == v[r]);
        break;
    }
    case 2: {
        const auto* v = static_cast<const std::int64_t*>(values);
        data = arrow_alloc(n * 8);
        std::memcpy(data.get(), v, n * 8);
        for (std::size_t r = 0; r < n; ++r) validity.mark(r, !zdr::is_null_value(v[r]));
        break;
    }
    default: {
        const auto* v = static_cast<const zdr::timespec*>(values);
        data = arrow_alloc(n * 8);
        auto* out_ns = static_cast<std::int64_t*>(data.get());
        for (std::size_t r = 0; r < n; ++r) {
            const bool valid = !zdr::is_null(v[r]);
            validity.mark(r, valid);
            // A null time skips the conversion, which throws for times out of range.
            if (valid) out_ns[r] = to_arrow_timestamp(v[r]);
        }
        break;
    }
    }
    return data;
}

// Strings and blobs (pointer and length each): the offsets into `data`, the
// bytes into `bytes`; a text's closing zero byte is not kept.
void arrow_byte_values(bool text, const zdr_string_t* v, std::size_t n, arrow_validity& validity, arrow_buffer& data,
                       arrow_buffer& bytes)
{
    // Lengths are summed in 64 bits first, to size `bytes` and to check the limit before any
    // 32-bit offset is written. This pass must drop the closing zero just as the second one does,
    // or the buffer would not match the copy.
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < n; ++r) {
        std::uint64_t len = v[r].data == nullptr ? 0 : v[r].length;
        if (text && len > 0 && v[r].data[len - 1] == '\0') --len;
        total += len;
    }
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw api_exception{zdr_e_internal_local, "Too many bytes for one Arrow string column"};
    // Row r spans offsets[r] to offsets[r + 1], hence one offset more than rows. The texts ab and
    // c, with closing zeros and a null row between them, give 0, 2, 2, 3.
    data = arrow_alloc((n + 1) * 4);
    bytes = arrow_alloc(static_cast<std::size_t>(total));
    auto* offsets = static_cast<std::int32_t*>(data.get());
    auto* at = static_cast<char*>(bytes.get());
    std::int32_t pos = 0;
    for (std::size_t r = 0; r < n; ++r) {
        offsets[r] = pos;
        // An empty value counts as null too, whereas a text of just the closing zero has length 1
        // and stays valid with no bytes.
        const bool valid = v[r].data != nullptr && v[r].length > 0;
        validity.mark(r, valid);
        if (!valid) continue;
        std::uint64_t len = v[r].length;
        if (text && v[r].data[len - 1] == '\0') --len;
        std::memcpy(at + pos, v[r].data, len);
        pos += static_cast<std::int32_t>(len);
    }
    offsets[n] = pos;
}

// The array of `n` rows over its buffers: validity (none without nulls),
// data and, for strings and blobs, the bytes.
void arrow_array_of(arrow_validity& validity, arrow_buffer data, arrow_buffer bytes, std::size_t n, ArrowArray& out)
{
    auto owner = std::make_unique<arrow_array_owner>();
    // A null bitmap keeps its place in the list, so there are 2 buffers for fixed values and 3 for
    // strings and blobs. Moving the buffers into the owner afterwards does not change the listed
    // addresses.
    owner->list.push_back(validity.nulls == 0 ? nullptr : validity.buffer.get());
    owner->list.push_back(data.get());
    if (bytes) owner->list.push_back(bytes.get());
    if (validity.nulls != 0) owner->buffers.push_back(std::move(validity.buffer));
    owner->buffers.push_back(std::move(data));
    if (bytes) owner->buffers.push_back(std::move(bytes));

    out = ArrowArray{};
    out.length = static_cast<std::int64_t>(n);
    out.null_count = validity.nulls;
    out.n_buffers = static_cast<std::int64_t>(owner->list.size());
    out.buffers = owner->list.data();
    out.release = arrow_release_array;
    out.private_data = owner.release();
}

// One column of a content as an Arrow array.
void arrow_column(const bulk_reader_column& c, const zdr_exp_batch_push_column_t& values, std::size_t n,
                  ArrowArray& out)
{
    arrow_validity validity{n};
    const std::int8_t kind = arrow_kind(c);
    arrow_buffer data;
    arrow_buffer bytes;
    switch (kind) {
    case 0:
    case 2:
    case 3: data = arrow_fixed_values(kind, values.data, n, validity); break;
    default:
        arrow_byte_values(kind == 4, static_cast<const zdr_string_t*>(values.data), n, validity, data, bytes);
        break;
    }
    arrow_array_of(validity, std::move(data), std::move(bytes), n, out);
}

// The stream: one batch, then the end.
struct arrow_stream_owner {
    std::vector<bulk_reader_column> columns;
    ArrowArray batch{};
    std::string last_error;
};

int arrow_stream_schema(ArrowArrayStream* s, ArrowSchema* out)
{
    auto* owner = static_cast<arrow_stream_owner*>(s->private_data);
    // The caller reaches this through a C function pointer, so a std::exception becomes an error
    // code here and its text waits for get_last_error.
    try {
        make_arrow_schema(owner->columns, out);
        return 0;
    } catch (const std::exception& e) {
        owner->last_error = e.what();
        return ENOMEM;
    }
}

int arrow_stream_next(ArrowArrayStream* s, ArrowArray* out)
{
    auto* owner = static_cast<arrow_stream_owner*>(s->private_data);
    *out = owner->batch; // moved: the end of the stream from now on
    // The struct copy passed ownership to the caller. Clearing the batch keeps the stream from
    // releasing the same array again, and makes the next call return an array with a null release,
    // Arrow's mark for the end.
    owner->batch = ArrowArray{};
    return 0;
}

const char* arrow_stream_error(ArrowArrayStream* s)
{
    auto* owner = static_cast<arrow_stream_owner*>(s->private_data);
    return owner->last_error.empty() ? nullptr : owner->last_error.c_str();
}

void arrow_stream_release(ArrowArrayStream* s)
{
    if (s == nullptr || s->release == nullptr) return;
    auto* owner = static_cast<arrow_stream_owner*>(s->private_data);
    if (owner->batch.release != nullptr) owner->batch.release(&owner->batch);
    delete owner;
    s->release = nullptr;
}

// The deleter given to the client's tracker. A consumer may have called release before or not;
// release frees the owner but leaves the struct, which is deleted here.
void arrow_stream_free(void* p)
{
    auto* s = static_cast<ArrowArrayStream*>(p);
    if (s->release != nullptr) s->release(s);
    delete s;
}

} // namespace

std::string arrow_time_text(const zdr::timespec& t)
{
    namespace zt = zdr::time;
    // Floored division keeps times before 1970 on the right day: second -1 is day -1 with 86'399 s
    // left, 1969-12-31T23:59:59.
    const std::int64_t rest = zt::floor_mod(t.tv_sec, zt::seconds_per_day);
    const zt::civil_date date = zt::civil_from_days(zt::floor_div(t.tv_sec, zt::seconds_per_day));
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}", date.year, date.month, date.day, rest / 3600,
                       rest / 60 % 60, rest % 60, t.tv_nsec);
}

std::int64_t to_arrow_timestamp(const zdr::timespec& t)
{
    // Beyond the whole seconds of the largest nanosecond count, or below the
    // smallest: the count would wrap.
    const __int128 ns = static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    // The last time that fits is second 9'223'372'036 with 854'775'807 ns; one nanosecond more
    // throws. The 128-bit product lets these tests see the count unwrapped. The smallest int64
    // itself is refused as well.
    if (t.tv_sec > arrow_last_second || ns > std::numeric_limits<std::int64_t>::max() ||
        ns < std::numeric_limits<std::int64_t>::min() + 1)
        throw api_exception{zdr_e_internal_local,
                            fmt::format("Could not store ZDR timestamp {} in Arrow timestamp (an "
                                        "int64) : overflows "
                                        "after {}",
                                        arrow_time_text(t), arrow_time_text(zdr::timespec{arrow_last_second, 0}))};
    return static_cast<std::int64_t>(ns);
}

// The small letters z and u stand for 32-bit offsets, as arrow_byte_values writes them, and tsn:
// for nanoseconds without a time zone. A change here needs the same change in the buffers.
const char* arrow_format_of(const bulk_reader_column& c) noexcept
{
    switch (arrow_kind(c)) {
    case 0: return "g";
    case 1: return "z";
    case 2: return "l";
    case 3: return "tsn:";
    default: return "u";
    }
}

void make_arrow_schema(const std::vector<bulk_reader_column>& columns, ArrowSchema* out)
{
    auto owner = std::make_unique<arrow_schema_owner>();
    owner->format = "+s";
    // Sized once, since child_list points at these elements.
    owner->children.resize(columns.size());
    owner->child_list.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto child = std::make_unique<arrow_schema_owner>();
        child->format = arrow_format_of(columns[i]);
        child->name = columns[i].name;
        ArrowSchema& s = owner->children[i];
        s = ArrowSchema{};
        s.format = child->format.c_str();
        s.name = child->name.c_str();
        const bool special = columns[i].index == bulk_table_index || columns[i].index == bulk_timestamp_index;
        s.flags = special ? 0 : ARROW_FLAG_NULLABLE;
        s.release = arrow_release_schema;
        s.private_data = child.release();
        owner->child_list[i] = &s;
    }
    *out = ArrowSchema{};
    out->format = owner->format.c_str();
    out->name = owner->name.c_str();
    out->n_children = static_cast<std::int64_t>(columns.size());
    out->children = owner->child_list.data();
    out->release = arrow_release_schema;
    out->private_data = owner.release();
}

zdr_error_t export_arrow_batch(bulk_reader& reader, std::uint64_t row_count, ArrowSchema* schema, ArrowArray* array)
{
    const std::vector<bulk_reader_column> columns = reader.batch_columns();
    // Holds the rows until the return; the columns are copied out of it, so the exported array
    // outlives it.
    std::unique_ptr<bulk_reader::owned_content, void (*)(bulk_reader::owned_content*)> content{nullptr, nullptr};
    if (const zdr_error_t e = reader.take_rows(columns, row_count, content); e != zdr_e_ok) return e;
    const bulk_reader_content& c = *bulk_reader::record_of(*content);
    const std::size_t n = static_cast<std::size_t>(c.row_count);

    auto owner = std::make_unique<arrow_array_owner>();
    owner->children.resize(columns.size());
    // A null release marks a child not filled yet. arrow_column can throw, for instance on a time
    // out of range; the guard then releases the children filled so far and passes over the others.
    // Declared after `owner`, it runs while they still exist.
    for (ArrowArray& a : owner->children) a = ArrowArray{};
    struct guard {
        arrow_array_owner* o;
        ~guard()
        {
            if (o != nullptr)
                for (ArrowArray& a : o->children) arrow_release_array(&a);
        }
    } g{owner.get()};
    for (std::size_t i = 0; i < columns.size(); ++i) arrow_column(columns[i], c.columns[i], n, owner->children[i]);
    g.o = nullptr;
    owner->list.push_back(nullptr); // a struct array of no nulls has no validity bitmap
    for (ArrowArray& a : owner->children) owner->child_list.push_back(&a);

    // get_arrow_stream passes no schema, as its stream builds one on request from its own list of
    // columns.
    if (schema != nullptr) make_arrow_schema(columns, schema);
    *array = ArrowArray{};
    array->length = static_cast<std::int64_t>(n);
    array->n_buffers = 1;
    array->buffers = owner->list.data();
    array->n_children = static_cast<std::int64_t>(columns.size());
    array->children = owner->child_list.data();
    array->release = arrow_release_array;
    array->private_data = owner.release();
    return zdr_e_ok;
}

zdr_error_t get_arrow_stream(bulk_reader& reader, ArrowArrayStream** out, std::uint64_t row_count)
{
    *out = nullptr;
    auto owner = std::make_unique<arrow_stream_owner>();
    owner->columns = reader.batch_columns();
    if (const zdr_error_t e = export_arrow_batch(reader, row_count, nullptr, &owner->batch); e != zdr_e_ok) return e;
    auto* stream = new ArrowArrayStream{};
    stream->get_schema = arrow_stream_schema;
    stream->get_next = arrow_stream_next;
    stream->get_last_error = arrow_stream_error;
    stream->release = arrow_stream_release;
    stream->private_data = owner.release();
    // The tracker's deleter frees the struct, so a consumer may call the stream's release but must
    // not delete the stream.
    reader.client().tracker().track(stream, zdr::detail::invoke_deleter{arrow_stream_free, stream},
                                    "bulk reader arrow content");
    *out = stream;
    return zdr_e_ok;
}

zdr_error_t fetch_arrow_stream(bulk_reader& reader, ArrowArrayStream** out, std::uint64_t row_count)
{
    const zdr_error_t e = reader.prefetch(row_count);
    // The end of the data is no failure here: get_arrow_stream still runs, and its result decides.
    // After another error `*out` is left as it was.
    if (e != zdr_e_ok && e != zdr_e_iterator_end) return e;
    return get_arrow_stream(reader, out, row_count);
}

} // namespace zdr::query
