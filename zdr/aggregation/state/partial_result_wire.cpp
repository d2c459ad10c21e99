/*
 * Reads and writes partial results in their wire form, a tag byte followed by a body whose layout
 * depends on the alternative held. body_reader and body_writer are mirrored overload sets: a field
 * added, moved or encoded differently in one needs the same change in the other. The reading
 * functions differ in how the alternative is chosen: read_partial_result leaves it to the input,
 * read_partial_result_body uses the one already held, and read_partial_payload is given an index
 * and an untyped pointer. Reading stops at the first error and passes it up, which can leave the
 * target partly filled.
 */
#include "zdr/aggregation/state/partial_result_wire.hpp"

#include <bit>
#include <cmath>

#include "zdr/serialization/containers.hpp"

namespace zdr::serialization {

using namespace zdr::aggregation;

namespace {

// ---------------------------------------------------------------------------
// Field readers.

error_code read_count(input_span& in, std::int64_t& out) noexcept { return read_signed_varint(in, out); }

// Always eight bytes, unlike read_count, which reads a varint. The bits are read unsigned and then
// reinterpreted, so negative values survive.
error_code read_word(input_span& in, std::int64_t& out) noexcept
{
    std::uint64_t v = 0;
    if (auto ec = read_fixed_u64(in, v)) return ec;
    out = static_cast<std::int64_t>(v);
    return {};
}

error_code read_fixed(input_span& in, double& out) noexcept { return read_double(in, out); }
error_code read_fixed(input_span& in, std::int64_t& out) noexcept { return read_word(in, out); }
// Two full words, 16 bytes in all. This form is not interchangeable with read_tv.
error_code read_fixed(input_span& in, zdr::timespec& out) noexcept
{
    if (auto ec = read_word(in, out.tv_sec)) return ec;
    return read_word(in, out.tv_nsec);
}

// The counterpart of byte_sink::tv, which writes both parts as varints.
error_code read_tv(input_span& in, zdr::timespec& out) noexcept { return read_timespec(in, out.tv_sec, out.tv_nsec); }

// Keeps null and empty apart: null resets the handle, while a present value of length 0 gives an
// empty buffer.
error_code read_nullable_bytes(input_span& in, shared_bytes& out)
{
    bool null = false;
    if (auto ec = read_presence_flag(in, null)) return ec;
    if (null) {
        out.reset();
        return {};
    }
    byte_span s;
    if (auto ec = read_span(in, s)) return ec;
    out = make_shared_bytes(s.data(), s.size());
    return {};
}

// Data points: TF timestamp, F count, then the value.
template <typename T>
error_code read_point(input_span& in, data_point<T>& p)
{
    if (auto ec = read_fixed(in, p.timestamp)) return ec;
    if (auto ec = read_word(in, p.count)) return ec;
    // Bytes inside a point use the optional form, not the nullable form of read_value. byte_sink
    // writes opposite marker bytes for the two, so mixing them up would swap null and present.
    if constexpr (std::is_same_v<T, shared_bytes>)
        return read_optional_shared_buffer(in, p.value);
    else
        return read_fixed(in, p.value);
}

// Values of count records and adjacent-count records.
error_code read_value(input_span& in, shared_bytes& v) { return read_nullable_bytes(in, v); }
error_code read_value(input_span& in, double& v) { return read_double(in, v); }
error_code read_value(input_span& in, std::int64_t& v) { return read_word(in, v); }
// Timestamps are in the varint form here, whereas the value of a data point uses the fixed form.
error_code read_value(input_span& in, zdr::timespec& v) { return read_tv(in, v); }

// Everything is read into locals and d is assigned only at the end, so a failed read leaves d as
// it was.
template <typename T>
error_code read_qdigest(input_span& in, qdigest<T>& d)
{
    double compression = 0;
    if (auto ec = read_double(in, compression)) return ec;
    // This value becomes the step of the digest. NaN and infinities are refused along with
    // anything outside 0 to 1.
    if (!std::isfinite(compression) || compression < 0.0 || compression > 1.0) return error::unexpected_byte;
    T low{}, high{};
    if (auto ec = read_fixed(in, low)) return ec;
    if (auto ec = read_fixed(in, high)) return ec;
    if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(low) || !std::isfinite(high)) return error::unexpected_byte;
        // The cells of the range are numbered in 128 bits, a tree of at most
        // 2^127 leaves: a wider range (or one whose width is no finite
        // double) has no numbering.
        constexpr double most_steps = 0x1p126;
        // The comparisons are written negated so that a NaN fails them too. Two finite bounds can
        // still be so far apart that the difference is infinite, and that fails the step limit.
        // Bounds 0 and 1 make 100 steps and pass.
        if (!(high >= low) || !((high - low) / digest_range_step < most_steps)) return error::unexpected_byte;
    }
    // For integers this is the only test of the range. Equal bounds are allowed and cover one
    // value.
    if (high < low) return error::unexpected_byte;
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;

    decltype(d.cells) cells;
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    // The claimed count is held against the input before memory is reserved, so a corrupt count
    // ends as an error and not as a huge allocation.
    if (count_exceeds_input(count, in.size)) return error::unexpected_eof;
    cells.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t lo = 0, hi = 0, c = 0;
        if (auto ec = read_varint64(in, lo)) return ec;
        if (auto ec = read_varint64(in, hi)) return ec;
        if (auto ec = read_varint64(in, c)) return ec;
        // The 128-bit cell number arrives as two varints, low half first. If a number is repeated,
        // the first count stays, because try_emplace does not overwrite.
        cells.try_emplace((static_cast<uint128>(hi) << 64) | lo, c);
    }
    qdigest<T> built{compression};
    // Offset, range size and tree size are not on the wire. The constructor sets them for a
    // default range, so set_range has to recompute them from the bounds just read.
    built.set_range(low, high);
    // The total comes from the input; it is not summed from the cells.
    built.counter = n;
    built.cells = std::move(cells);
    d = std::move(built);
    return {};
}

error_code read_tdigest(input_span& in, tdigest_state& t)
{
    if (auto ec = read_varint32(in, t.compression)) return ec;
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    if (count_exceeds_input(count, in.size)) return error::unexpected_eof;
    // Replaces whatever centroids t held. They are then filled in place, so an error midway leaves
    // the rest zeroed.
    t.centroids.assign(static_cast<std::size_t>(count), centroid{});
    for (centroid& c : t.centroids) {
        if (auto ec = read_double(in, c.mean)) return ec;
        if (auto ec = read_varint64(in, c.weight)) return ec;
    }
    return {};
}

// Reads the fields of one alternative in wire order, the overload being picked by the type of the
// state. It holds a reference to the span, so the caller's position moves along with the reads.
struct body_reader {
    input_span& in;

    error_code operator()(empty_state&) const { return {}; }
    error_code operator()(invalid_state&) const { return {}; }
    error_code operator()(count_state& s) const { return read_count(in, s.count); }
    template <typename T>
    error_code operator()(data_point<T>& p) const
    {
        return read_point(in, p);
    }
    template <typename T>
    error_code operator()(count_value<T>& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        return read_value(in, s.value);
    }
    error_code operator()(count_double_int64& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        if (auto ec = read_double(in, s.value)) return ec;
        return read_word(in, s.int_value);
    }
    template <typename T>
    error_code operator()(adjacent_count_record<T>& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        if (auto ec = read_value(in, s.first)) return ec;
        if (auto ec = read_value(in, s.last)) return ec;
        if (auto ec = read_tv(in, s.timestamp)) return ec;
        return read_count(in, s.changes);
    }
    template <typename T>
    error_code operator()(abs_changes_record<T>& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        if (auto ec = read_fixed(in, s.first)) return ec;
        if (auto ec = read_fixed(in, s.last)) return ec;
        if (auto ec = read_tv(in, s.timestamp)) return ec;
        return read_fixed(in, s.sum);
    }
    error_code operator()(geometric_mean_state& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        if (auto ec = read_double(in, s.mantissa)) return ec;
        return read_word(in, s.exponent);
    }
    template <typename T>
    error_code operator()(spread_record<T>& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        if (auto ec = read_point(in, s.low)) return ec;
        return read_point(in, s.high);
    }
    template <std::size_t N>
    error_code operator()(power_sums<N>& s) const
    {
        if (auto ec = read_count(in, s.count)) return ec;
        // No length precedes the sums; their number is fixed by the type, so N is part of the
        // format.
        for (double& v : s.sums)
            if (auto ec = read_double(in, v)) return ec;
        return {};
    }
    template <typename K>
    error_code operator()(value_counts<K>& m) const
    {
        // Each entry is a key followed by its count. The form of the key depends on its type and
        // has to match the choice body_writer makes for the same type.
        return read_hash_map(
            in, m,
            [](input_span& i, K& key) -> error_code {
                if constexpr (std::is_same_v<K, shared_bytes>)
                    return read_nullable_bytes(i, key);
                else if constexpr (std::is_same_v<K, zdr::timespec>)
                    return read_tv(i, key);
                else
                    return read_fixed(i, key);
            },
            [](input_span& i, std::int64_t& n) -> error_code { return read_count(i, n); });
    }
    template <typename T>
    error_code operator()(array_state<T>& s) const
    {
        // The elements are not part of this form, so the state gets a new vector with a single
        // default element, and only the timestamp comes from the input.
        s.values = std::make_shared<zdr::result_vector<T>>(1, T{});
        if (auto ec = read_fixed(in, s.timestamp)) return ec;
        std::int64_t ignored = 0;
        // The value is dropped, but the word must still be consumed for the next field to start at
        // the right byte.
        return read_word(in, ignored);
    }
    template <typename T>
    error_code operator()(qdigest<T>& d) const
    {
        return read_qdigest(in, d);
    }
    error_code operator()(tdigest_state& t) const { return read_tdigest(in, t); }
};

// ---------------------------------------------------------------------------
// Field writers.

struct byte_sink {
    // Output is appended to the caller's vector; what it already holds stays in front.
    std::vector<std::uint8_t>& out;

    void byte(std::uint8_t b) { out.push_back(b); }
    void varint(std::uint64_t v)
    {
        // Seven bits per byte, lowest first, with the top bit set on all but the last byte: 300 is
        // written as 0xAC 0x02.
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // Negative counts are not folded into small numbers: -1 is cast to 2^64 - 1 and takes ten
    // bytes.
    void count(std::int64_t v) { varint(static_cast<std::uint64_t>(v)); }
    void word(std::uint64_t v)
    {
        // Low byte first, whatever the byte order of the host.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void fixed(double v) { word(std::bit_cast<std::uint64_t>(v)); }
    void fixed(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
    void fixed(const zdr::timespec& t)
    {
        fixed(t.tv_sec);
        fixed(t.tv_nsec);
    }
    void tv(const zdr::timespec& t)
    {
        count(t.tv_sec);
        count(t.tv_nsec);
    }
    // Needs a non-null handle; nullable and optional test for that before calling.
    void bytes(const shared_bytes& b)
    {
        varint(b->size());
        out.insert(out.end(), b->begin(), b->end());
    }
    void nullable(const shared_bytes& b)
    {
        // Here 0x04 announces a value and 0x80 a null. The optional form below uses the same two
        // bytes the other way round.
        byte(b ? 0x04 : 0x80);
        if (b) bytes(b);
    }
    void optional(const shared_bytes& b)
    {
        byte(b ? 0x80 : 0x04);
        if (b) bytes(b);
    }
    // These overloads pick the same encodings as the read_value functions, which is why timestamps
    // go through tv and not fixed.
    void value(const shared_bytes& b) { nullable(b); }
    void value(double v) { fixed(v); }
    void value(std::int64_t v) { fixed(v); }
    void value(const zdr::timespec& t) { tv(t); }

    template <typename T>
    void point(const data_point<T>& p)
    {
        // Timestamp and count take 24 bytes, so a double or integer point has 32 in total and a
        // timestamp point 40.
        fixed(p.timestamp);
        fixed(p.count);
        if constexpr (std::is_same_v<T, shared_bytes>)
            optional(p.value);
        else
            fixed(p.value);
    }
};

// Writes the fields of one alternative in the order body_reader expects. Empty and invalid states
// add nothing, as the tag alone identifies them.
struct body_writer {
    byte_sink& w;

    void operator()(const empty_state&) const {}
    void operator()(const invalid_state&) const {}
    void operator()(const count_state& s) const { w.count(s.count); }
    template <typename T>
    void operator()(const data_point<T>& p) const
    {
        w.point(p);
    }
    template <typename T>
    void operator()(const count_value<T>& s) const
    {
        w.count(s.count);
        w.value(s.value);
    }
    void operator()(const count_double_int64& s) const
    {
        w.count(s.count);
        w.fixed(s.value);
        w.fixed(s.int_value);
    }
    template <typename T>
    void operator()(const adjacent_count_record<T>& s) const
    {
        w.count(s.count);
        w.value(s.first);
        w.value(s.last);
        w.tv(s.timestamp);
        w.count(s.changes);
    }
    template <typename T>
    void operator()(const abs_changes_record<T>& s) const
    {
        w.count(s.count);
        w.fixed(s.first);
        w.fixed(s.last);
        w.tv(s.timestamp);
        w.fixed(s.sum);
    }
    void operator()(const geometric_mean_state& s) const
    {
        w.count(s.count);
        w.fixed(s.mantissa);
        w.fixed(s.exponent);
    }
    template <typename T>
    void operator()(const spread_record<T>& s) const
    {
        w.count(s.count);
        w.point(s.low);
        w.point(s.high);
    }
    template <std::size_t N>
    void operator()(const power_sums<N>& s) const
    {
        w.count(s.count);
        for (double v : s.sums) w.fixed(v);
    }
    template <typename K>
    void operator()(const value_counts<K>& m) const
    {
        w.varint(m.size());
        for (const auto& [key, n] : m) {
            if constexpr (std::is_same_v<K, shared_bytes>)
                w.nullable(key);
            else if constexpr (std::is_same_v<K, zdr::timespec>)
                w.tv(key);
            else
                w.fixed(key);
            w.count(n);
        }
    }
    template <typename T>
    void operator()(const array_state<T>& s) const
    {
        w.fixed(s.timestamp);
        // Takes the place of the word that body_reader reads and drops. The elements themselves
        // are not written.
        w.fixed(std::int64_t{0});
    }
    template <typename T>
    void operator()(const qdigest<T>& d) const
    {
        // The step goes first and comes back as the compression in read_qdigest. The derived sizes
        // are left out, since set_range rebuilds them from the two bounds.
        w.fixed(d.step);
        w.fixed(d.minimum);
        w.fixed(d.maximum);
        w.varint(d.counter);
        w.varint(d.cells.size());
        // Cells are written in the order of the hash map, so two equal digests may produce
        // different bytes.
        for (const auto& [id, n] : d.cells) {
            // The low half goes before the high half: cell 2^64 + 5 is written as 5 and then 1.
            w.varint(static_cast<std::uint64_t>(id));
            w.varint(static_cast<std::uint64_t>(id >> 64));
            w.varint(n);
        }
    }
    void operator()(const tdigest_state& t) const
    {
        w.varint(t.compression);
        w.varint(t.centroids.size());
        for (const centroid& c : t.centroids) {
            w.fixed(c.mean);
            w.varint(c.weight);
        }
    }
};

} // namespace

error_code read_partial_result_body(input_span& in, partial_result& out)
{
    // The alternative to read is the one out already holds, so a valueless result has nothing to
    // select and is reported as an error before std::visit could throw.
    if (out.valueless_by_exception()) return error::inconsistent_result;
    return std::visit(body_reader{in}, out.as_variant());
}

namespace {

// Turns a run-time index into a static type through a table with one reader per alternative. The
// index is not tested here, so the caller must have done that.
template <std::size_t... I>
error_code read_payload_at(input_span& in, std::size_t index, void* payload, std::index_sequence<I...>)
{
    using reader = error_code (*)(input_span&, void*);
    static constexpr reader table[] = {[](input_span& i, void* p) {
        // The cast is valid only if the pointer refers to a live object of exactly the alternative
        // the index names; nothing here can verify that.
        return body_reader{i}(*static_cast<std::variant_alternative_t<I, partial_result_variant>*>(p));
    }...};
    return table[index](in, payload);
}

} // namespace

error_code read_partial_payload(input_span& in, std::size_t index, void* payload)
{
    // Keeps the index inside the reader table.
    if (index >= partial_result_alternatives) return error::inconsistent_result;
    return read_payload_at(in, index, payload, std::make_index_sequence<partial_result_alternatives>{});
}

error_code read_partial_result(input_span& in, partial_result& out)
{
    return read_variant(in, out.as_variant(), [](input_span& i, auto& a) { return body_reader{i}(a); });
}

void write_partial_result(std::vector<std::uint8_t>& out, const partial_result& r)
{
    // Tested before anything is appended, so a valueless result leaves the output as it was.
    if (r.valueless_by_exception()) throw std::bad_variant_access{};
    byte_sink w{out};
    // The tag has to precede the body, because the body does not say which alternative it belongs
    // to.
    w.byte(r.tag());
    std::visit(body_writer{w}, r.as_variant());
}

} // namespace zdr::serialization
