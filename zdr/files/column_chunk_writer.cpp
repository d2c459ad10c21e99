/*
 * Turns appended column values into the compressed pages, statistics and metadata of one Parquet
 * column chunk. Values go down a fixed-width or a text path by column kind, gathering in page
 * buffers that flush_page encodes and moves to pages_ once they reach the page size. Texts may
 * start out as dictionary indexes and change to plain bytes later in the same chunk. finish closes
 * the last page, puts the dictionary page ahead of the data pages, fills the metadata and resets
 * the writer, so one object serves row group after row group.
 */
#include "zdr/files/column_chunk_writer.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "zdr/files/codecs.hpp"
#include "zdr/files/time_text.hpp"

namespace zdr::files::parquet {

namespace {

// Marks a null integer; a timestamp is null only when both of its fields hold it.
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
// Slots of the recent texts: a few thousand distinct texts (symbols) rarely
// share one.
constexpr int recent_bits = 12;
// Whole seconds of the largest nanosecond count an int64 holds.
constexpr std::int64_t max_seconds = 9'223'372'036;

// Timestamps travel as int64 nanoseconds. Strings and blobs fall to byte_array, the one type the
// dictionary is used for.
std::int32_t physical_of(column_kind kind) noexcept
{
    switch (kind) {
    case column_kind::timestamp:
    case column_kind::int64: return int64;
    case column_kind::float64: return float64;
    default: return byte_array;
    }
}

// Copies the bytes as they lie in memory, so it relies on a little-endian host. memcpy is used
// because the end of the vector need not be aligned for T.
template <typename T>
void put_le(std::vector<std::uint8_t>& out, T v)
{
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &v, sizeof(T));
}

// Statistics hold the bare value bytes, without a length prefix.
template <typename T>
std::string plain_bytes(T v)
{
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    return s;
}

// The sum is formed in 128 bits because the product alone can exceed an int64. At 9223372036
// seconds, a fraction of 854775807 gives exactly the largest count and one more is refused. out is
// written only on success.
status timestamp_nanoseconds(const zdr_timespec_t& t, std::int64_t& out)
{
    // Exact: 1677-09-21T00:12:43.145224192 (the smallest count, whose
    // seconds are below -max_seconds) is still a count, one nanosecond
    // before it is none.
    const __int128 ns = static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    const bool bad_fraction = t.tv_nsec < -999'999'999 || t.tv_nsec > 999'999'999;
    if (bad_fraction || t.tv_sec > max_seconds || ns > std::numeric_limits<std::int64_t>::max()) {
        return status::invalid(
            fmt::format("Could not store ZDR timestamp {} in Arrow timestamp (an int64) : overflows after {}",
                        time_point_text(t), time_point_text(zdr_timespec_t{max_seconds, 0})));
    }
    if (ns < std::numeric_limits<std::int64_t>::min()) {
        // The bound shown is the smallest count written as seconds and a positive fraction:
        // -9223372037 s + 145224192 ns is -9223372036854775808 ns.
        return status::invalid(
            fmt::format("Could not store ZDR timestamp {} in Arrow timestamp (an int64) : overflows before {}",
                        time_point_text(t), time_point_text(zdr_timespec_t{-max_seconds - 1, 145'224'192})));
    }
    out = static_cast<std::int64_t>(ns);
    return {};
}

} // namespace

// physical_ is computed from layout_, not from the parameter, which has been moved from; layout_
// therefore has to be initialised first, which the declaration order of the members decides.
column_chunk_writer::column_chunk_writer(column_layout layout, chunk_options options)
    : layout_{std::move(layout)}, options_{options}, physical_{physical_of(layout_.kind)}
{
    dictionary_on_ = options_.dictionary && physical_ == byte_array;
}

// Called for every value: inline.
inline void column_chunk_writer::put_level(bool valid)
{
    // Required columns carry no levels at all. The value count includes nulls, as a page's
    // num_values does.
    if (layout_.nullable) levels_.put(valid ? 1 : 0);
    ++page_values_;
    if (!valid) ++page_nulls_;
}

inline void column_chunk_writer::note_int(std::int64_t v)
{
    // The bounds mean nothing until have_minmax_ is set. One flag serves the integer, double and
    // text bounds because a writer handles a single column kind.
    if (!have_minmax_) {
        min_i_ = max_i_ = v;
        have_minmax_ = true;
    } else {
        min_i_ = std::min(min_i_, v);
        max_i_ = std::max(max_i_, v);
    }
}

inline void column_chunk_writer::note_double(double v)
{
    // NaN has no place in an ordering and would spoil the bounds if it came first. A chunk holding
    // nothing but NaN ends up without bounds.
    if (std::isnan(v)) return;
    if (!have_minmax_) {
        min_d_ = max_d_ = v;
        have_minmax_ = true;
    } else {
        min_d_ = std::min(min_d_, v);
        max_d_ = std::max(max_d_, v);
    }
}

void column_chunk_writer::note_text(const char* data, std::size_t size)
{
    if (!text_stats_ok_) return;
    // One text above 64 bytes drops the text bounds for the whole chunk, even those gathered
    // before it; the flag is set again for the next group.
    if (size > 64) {
        text_stats_ok_ = false;
        return;
    }
    const std::string_view v{data, size};
    // Orders by unsigned bytes, then by length: "ab" comes before "abc", and a byte 0xC3 after
    // "z".
    const auto less = [](std::string_view a, std::string_view b) {
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? c < 0 : a.size() < b.size();
    };
    if (!have_minmax_) {
        min_s_ = max_s_ = std::string{v};
        have_minmax_ = true;
    } else {
        if (less(v, min_s_)) min_s_.assign(v);
        if (less(max_s_, v)) max_s_.assign(v);
    }
}

// Looks in a small table keyed by address first and in the map of texts second. Indexes follow
// first appearance, so "a", "b", "a" give 0, 1, 0, and the entries in dict_plain_ must be appended
// in that same order.
std::uint32_t column_chunk_writer::dictionary_index(const char* data, std::size_t size)
{
    // Rows that point at the same bytes in one append hold the same text.
    const std::uint64_t key = (reinterpret_cast<std::uintptr_t>(data) ^ size) * 0x9e3779b97f4a7c15ull;
    // The top 12 bits of the product pick one of 4096 slots.
    auto& recent = recent_[static_cast<std::size_t>(key >> (64 - recent_bits))];
    // Different keys can share a slot, so pointer and length must both match. A miss costs only
    // the map lookup, after which the slot is overwritten.
    if (recent.data == data && recent.size == size && data != nullptr) return recent.index;
    const std::string_view v{data == nullptr ? "" : data, size};
    auto it = dict_index_.find(v);
    if (it == dict_index_.end()) {
        // Each text of a dictionary chunk passes here once: its bounds are
        // those of the distinct texts.
        note_text(v.data(), size);
        it = dict_index_.emplace(std::string{v}, dict_count_++).first;
        put_le<std::uint32_t>(dict_plain_, static_cast<std::uint32_t>(size));
        dict_plain_.insert(dict_plain_.end(), v.begin(), v.end());
    }
    recent = {data, size, it->second};
    return it->second;
}

void column_chunk_writer::put_text(const char* data, std::size_t size)
{
    if (dictionary_on_) {
        // No note_text here: dictionary_index calls it when a text is new, and repeats cannot move
        // the bounds.
        indexes_.push_back(dictionary_index(data, size));
        page_uses_dictionary_ = true;
        return;
    }
    note_text(data, size);
    put_le<std::uint32_t>(values_, static_cast<std::uint32_t>(size));
    values_.insert(values_.end(), data, data + size);
}

// Fixed-width values in runs that stop where the page fills: within a run
// no page can end (each value adds at most 8 bytes), so the pages end after
// the same values as when the size is checked after each one.
template <typename Value, typename Convert>
status column_chunk_writer::append_fixed(const Value* values, std::size_t n, Convert convert)
{
    std::size_t i = 0;
    while (i < n) {
        const std::size_t size = values_.size();
        // Rounded up so that the last value of the run reaches the limit: for 100 bytes and an
        // empty page, 13 values, as 12 make only 96. A page size of 0 gives runs of one value.
        const std::size_t room = options_.page_bytes > size ? (options_.page_bytes - size + 7) / 8 : 1;
        const std::size_t take = std::min(n - i, room);
        // Room for a run without nulls; the resize after the loop takes back what nulls left
        // unused.
        values_.resize(size + take * 8);
        std::uint8_t* out = values_.data() + size;
        for (std::size_t j = i; j < i + take; ++j) {
            std::int64_t bits = 0;
            bool valid = true;
            if (auto s = convert(values[j], bits, valid); !s.ok()) {
                // Values before the failing one already have their levels and counts, so their
                // bytes are kept and only the unused room goes.
                values_.resize(static_cast<std::size_t>(out - values_.data()));
                return s;
            }
            put_level(valid);
            if (!valid) continue;
            std::memcpy(out, &bits, 8);
            out += 8;
        }
        values_.resize(static_cast<std::size_t>(out - values_.data()));
        i += take;
        // A run with nulls may stop short of the limit, and then the next run continues the same
        // page.
        if (values_.size() >= options_.page_bytes)
            if (auto s = flush_page(); !s.ok()) return s;
    }
    return {};
}

status column_chunk_writer::append_texts(const void* values, std::size_t n)
{
    if (dictionary_on_) {
        if (recent_.empty()) recent_.resize(std::size_t{1} << recent_bits); // by the top bits of a key
        // The table trusts addresses, and a caller may reuse a buffer for other texts between two
        // calls, so entries must not outlive one append.
        std::fill(recent_.begin(), recent_.end(), recent_text{});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char* data;
        std::size_t size;
        if (layout_.kind == column_kind::string) {
            const auto& v = static_cast<const zdr_string_t*>(values)[i];
            data = v.data;
            size = static_cast<std::size_t>(v.length);
        } else {
            const auto& v = static_cast<const zdr_blob_t*>(values)[i];
            data = static_cast<const char*>(v.content);
            size = static_cast<std::size_t>(v.content_length);
        }
        const bool null = data == nullptr || (size == 0 && options_.empty_text_is_null);
        // In a required column a null cannot be expressed and is stored as an empty text instead.
        if (null && layout_.nullable) {
            put_level(false);
        } else {
            // The length prefix in the plain encoding is 4 bytes wide.
            if (size > std::numeric_limits<std::uint32_t>::max())
                return status::invalid(fmt::format("a value of column '{}' is longer than 4 GiB", layout_.name));
            put_level(true);
            put_text(data == nullptr ? "" : data, data == nullptr ? 0 : size);
            if (dictionary_on_ && dict_plain_.size() > options_.max_dictionary_bytes) {
                // The texts vary too much for a dictionary: the rest of the
                // chunk is written PLAIN.
                if (auto s = flush_page(); !s.ok()) return s;
                // Turned off only after the flush, so that no page mixes indexes with plain bytes.
                // The dictionary itself stays, because pages already written refer to it.
                dictionary_on_ = false;
            }
        }
        // Indexes are counted as 2 bytes each, an estimate, since their real width is settled at
        // the flush. With a limit of 1000 bytes a dictionary page closes after 500 texts.
        const std::size_t page_size = values_.size() + indexes_.size() * 2;
        if (page_size >= options_.page_bytes)
            if (auto s = flush_page(); !s.ok()) return s;
    }
    return {};
}

// Each fixed-width kind passes a converter that either marks the value null or yields its 8 bytes
// and updates the bounds. Null markers count as nulls only in nullable columns.
status column_chunk_writer::append(const void* values, std::size_t n)
{
    const bool nullable = layout_.nullable;
    switch (layout_.kind) {
    case column_kind::timestamp:
        return append_fixed(static_cast<const zdr_timespec_t*>(values), n,
                            [this, nullable](const zdr_timespec_t& t, std::int64_t& ns, bool& valid) -> status {
                                const bool null = t.tv_sec == int64_null && t.tv_nsec == int64_null;
                                if (null && nullable) {
                                    valid = false;
                                    return {};
                                }
                                // A null in a required column skips the conversion and keeps the 0
                                // that append_fixed put in, so it is stored, and counted in the
                                // bounds, as the epoch.
                                if (!null)
                                    if (auto s = timestamp_nanoseconds(t, ns); !s.ok()) return s;
                                note_int(ns);
                                return {};
                            });
    case column_kind::int64:
        return append_fixed(static_cast<const std::int64_t*>(values), n,
                            [this, nullable](std::int64_t v, std::int64_t& bits, bool& valid) -> status {
                                // In a required column the marker is an ordinary value and is
                                // written as it stands.
                                if (v == int64_null && nullable) {
                                    valid = false;
                                    return {};
                                }
                                bits = v;
                                note_int(v);
                                return {};
                            });
    case column_kind::float64:
        return append_fixed(static_cast<const double*>(values), n,
                            [this, nullable](double v, std::int64_t& bits, bool& valid) -> status {
                                if (std::isnan(v) && nullable) {
                                    valid = false;
                                    return {};
                                }
                                // Copies the bit pattern; an assignment would convert the number
                                // to an integer.
                                std::memcpy(&bits, &v, 8);
                                note_double(v);
                                return {};
                            });
    case column_kind::string:
    case column_kind::blob: return append_texts(values, n);
    }
    return {};
}

status column_chunk_writer::flush_page()
{
    // Makes a flush without pending values harmless, so finish can call it right after a page has
    // closed.
    if (page_values_ == 0) return {};
    scratch_.clear();
    if (layout_.nullable) {
        // The levels' length goes before them, once they are encoded.
        scratch_.resize(4);
        levels_.finish(scratch_);
        // The length leaves out its own 4 bytes: 10 bytes in the buffer are recorded as 6.
        const auto length = static_cast<std::uint32_t>(scratch_.size() - 4);
        std::memcpy(scratch_.data(), &length, 4);
    }
    std::int32_t encoding = plain;
    if (page_uses_dictionary_) {
        encoding = rle_dictionary;
        // Based on the largest index so far, not the count: 5 texts have 4 as their highest index.
        // The dictionary may still grow, so each page stores its own width byte, which is at least
        // 1.
        const int width = std::max(1, bit_width_of(dict_count_ > 0 ? dict_count_ - 1 : 0));
        scratch_.push_back(static_cast<std::uint8_t>(width));
        // One encoder for every page: its buffers keep their room.
        index_encoder_.reset(width);
        for (const auto k : indexes_) index_encoder_.put(k);
        index_encoder_.finish(scratch_);
        used_dictionary_ = true;
    } else {
        scratch_.insert(scratch_.end(), values_.begin(), values_.end());
        used_plain_ = true;
    }
    // Page sizes are stored as signed 32-bit numbers in the header.
    if (scratch_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return status::invalid(fmt::format("a page of column '{}' exceeds 2 GiB", layout_.name));
    if (auto s = append_page(data_page, encoding, static_cast<std::int32_t>(page_values_), scratch_.data(),
                             scratch_.size(), pages_, uncompressed_total_);
        !s.ok())
        return s;
    // Chunk totals grow only once the page has been appended, so they match the contents of
    // pages_.
    chunk_values_ += static_cast<std::int64_t>(page_values_);
    chunk_nulls_ += static_cast<std::int64_t>(page_nulls_);
    values_.clear();
    indexes_.clear();
    page_values_ = 0;
    page_nulls_ = 0;
    page_uses_dictionary_ = false;
    return {};
}

status column_chunk_writer::write_dictionary_page(std::vector<std::uint8_t>& bytes, column_meta& meta,
                                                  std::int64_t& uncompressed)
{
    // The page lists the distinct texts in index order, each with its length prefix, which makes
    // the entry count its number of values.
    if (auto s = append_page(dictionary_page, plain, static_cast<std::int32_t>(dict_count_), dict_plain_.data(),
                             dict_plain_.size(), bytes, uncompressed);
        !s.ok())
        return s;
    meta.dictionary_page_offset = 0; // relative; the file writer moves it
    return {};
}

// Compression comes first because the header, which precedes the body, needs the compressed size.
// data must not point into compressed_, which is cleared and refilled here.
status column_chunk_writer::append_page(std::int32_t type, std::int32_t encoding, std::int32_t values,
                                        const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                                        std::int64_t& uncompressed)
{
    compressed_.clear();
    if (auto s = compress(options_.codec, options_.level, data, size, compressed_); !s.ok()) return s;
    page_header h;
    h.type = type;
    h.uncompressed_page_size = static_cast<std::int32_t>(size);
    h.compressed_page_size = static_cast<std::int32_t>(compressed_.size());
    h.num_values = values;
    h.encoding = encoding;
    const std::size_t header_at = out.size();
    encode_page_header(h, out);
    // Counts the header as written plus the body before compression: a 20-byte header and a
    // 1000-byte body add 1020, however small the body became.
    uncompressed += static_cast<std::int64_t>(out.size() - header_at + size);
    out.insert(out.end(), compressed_.begin(), compressed_.end());
    return {};
}

void column_chunk_writer::fill_statistics(column_meta& meta) const
{
    // Set even when there are no bounds, as in a chunk of nothing but nulls.
    meta.stats.null_count = chunk_nulls_;
    if (have_minmax_) {
        switch (layout_.kind) {
        case column_kind::timestamp:
        case column_kind::int64:
            meta.stats.min_value = plain_bytes(min_i_);
            meta.stats.max_value = plain_bytes(max_i_);
            break;
        case column_kind::float64:
            // A zero bound is written signed so that both zeros fall inside.
            meta.stats.min_value = plain_bytes(min_d_ == 0 ? -0.0 : min_d_);
            meta.stats.max_value = plain_bytes(max_d_ == 0 ? 0.0 : max_d_);
            break;
        default:
            // Bounds may have been gathered before an overlong text appeared, so have_minmax_
            // alone is not enough here.
            if (text_stats_ok_) {
                meta.stats.min_value = min_s_;
                meta.stats.max_value = max_s_;
            }
        }
    }
}

// Reset for the next row group; the dictionary starts afresh.
void column_chunk_writer::start_next_group()
{
    pages_.clear();
    chunk_values_ = chunk_nulls_ = uncompressed_total_ = 0;
    used_dictionary_ = used_plain_ = false;
    // The last group may have given up its dictionary; the new one tries again. recent_ needs no
    // reset here, since append_texts clears it before using it.
    dictionary_on_ = options_.dictionary && physical_ == byte_array;
    dict_index_.clear();
    dict_plain_.clear();
    dict_count_ = 0;
    have_minmax_ = false;
    text_stats_ok_ = true;
}

status column_chunk_writer::finish(std::vector<std::uint8_t>& bytes, column_meta& meta)
{
    if (auto s = flush_page(); !s.ok()) return s;
    // Clears whatever an earlier chunk left in the caller's object.
    meta = {};
    meta.type = physical_;
    meta.path = {layout_.name};
    meta.codec = options_.codec;
    meta.num_values = chunk_values_;
    // bytes may already hold other data, so offsets and sizes are measured from here.
    const std::size_t start = bytes.size();
    std::int64_t uncompressed = uncompressed_total_;
    // The dictionary is complete only now, yet must precede the pages that use it, which is why
    // those waited in pages_.
    if (used_dictionary_)
        if (auto s = write_dictionary_page(bytes, meta, uncompressed); !s.ok()) return s;
    // After a dictionary page of 300 bytes this is 300; without one it is 0.
    meta.data_page_offset = static_cast<std::int64_t>(bytes.size() - start);
    bytes.insert(bytes.end(), pages_.begin(), pages_.end());
    meta.total_compressed_size = static_cast<std::int64_t>(bytes.size() - start);
    meta.total_uncompressed_size = uncompressed;
    // plain is listed in both cases, as the dictionary page itself is written that way.
    if (used_dictionary_)
        meta.encodings = {rle_dictionary, plain, rle};
    else
        meta.encodings = {plain, rle};
    fill_statistics(meta);
    // Must come after the statistics, because it clears the counts and flags they are read from.
    start_next_group();
    return {};
}

} // namespace zdr::files::parquet
