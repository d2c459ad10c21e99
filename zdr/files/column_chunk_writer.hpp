// Writer of one Parquet column chunk: values of one column of one row group
// encoded into data pages (v1) of about `page_bytes`, texts and blobs
// dictionary encoded while their dictionary stays small (then PLAIN), every
// page compressed with the file's codec, and the chunk's statistics.
//
// Null rules of the input are those of result_columns.hpp; an optional
// column stores nulls as definition level 0, a required one cannot hold
// them (a null there is written as the type's zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/files/page_encoding.hpp"
#include "zdr/files/parquet_footer.hpp"
#include "zdr/files/result_columns.hpp"
#include "zdr/files/status.hpp"

namespace zdr::files::parquet {

struct chunk_options {
    std::int32_t codec = snappy;
    std::int32_t level = static_cast<std::int32_t>(0x80000000u);
    std::size_t page_bytes = 1u << 20;
    bool dictionary = true;
    bool empty_text_is_null = true;
    std::size_t max_dictionary_bytes = 1u << 20;
};

class column_chunk_writer {
public:
    column_chunk_writer(column_layout layout, chunk_options options);

    // Appends rows [0, n) of `values` (layout by the column's kind).
    status append(const void* values, std::size_t n);
    // Finishes the chunk: its bytes (dictionary page, data pages) and the
    // metadata with offsets relative to the chunk's start; resets the
    // writer for the next row group.
    status finish(std::vector<std::uint8_t>& bytes, column_meta& meta);

    [[nodiscard]] std::size_t buffered_bytes() const noexcept { return pages_.size() + values_.size(); }

private:
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
    };
    struct text_equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    // The last dictionary index of a text by where it lies, within one
    // append: the rows of a result often point at one copy of each text.
    struct recent_text {
        const char* data = nullptr;
        std::size_t size = 0;
        std::uint32_t index = 0;
    };

    template <typename Value, typename Convert>
    status append_fixed(const Value* values, std::size_t n, Convert convert);
    status append_texts(const void* values, std::size_t n);
    void put_level(bool valid);
    // The dictionary index of a text, the text added when it is new.
    std::uint32_t dictionary_index(const char* data, std::size_t size);
    void put_text(const char* data, std::size_t size);
    status flush_page();
    status write_dictionary_page(std::vector<std::uint8_t>& bytes, column_meta& meta, std::int64_t& uncompressed);
    // Compresses `size` bytes at `data` and appends them to `out` behind
    // their page header; adds what the page takes uncompressed (header and
    // values) to `uncompressed`.
    status append_page(std::int32_t type, std::int32_t encoding, std::int32_t values, const std::uint8_t* data,
                       std::size_t size, std::vector<std::uint8_t>& out, std::int64_t& uncompressed);
    void fill_statistics(column_meta& meta) const;
    void start_next_group();
    void note_int(std::int64_t v);
    void note_double(double v);
    void note_text(const char* data, std::size_t size);

    column_layout layout_;
    chunk_options options_;
    std::int32_t physical_;

    // Current page.
    hybrid_encoder levels_{1};
    hybrid_encoder index_encoder_{1};
    std::vector<std::uint8_t> values_;
    std::vector<std::uint32_t> indexes_;
    std::size_t page_values_ = 0;
    std::size_t page_nulls_ = 0;
    bool page_uses_dictionary_ = false;

    // Chunk so far.
    std::vector<std::uint8_t> pages_; // page headers and compressed bodies
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> compressed_;
    std::int64_t chunk_values_ = 0;
    std::int64_t chunk_nulls_ = 0;
    std::int64_t uncompressed_total_ = 0;
    bool used_dictionary_ = false;
    bool used_plain_ = false;

    // Dictionary of texts: index by content.
    bool dictionary_on_ = false;
    boost::unordered_flat_map<std::string, std::uint32_t, text_hash, text_equal> dict_index_;
    std::vector<recent_text> recent_;
    std::vector<std::uint8_t> dict_plain_; // PLAIN form of the entries, in index order
    std::uint32_t dict_count_ = 0;

    // Statistics.
    bool have_minmax_ = false;
    std::int64_t min_i_ = 0, max_i_ = 0;
    double min_d_ = 0, max_d_ = 0;
    std::string min_s_, max_s_;
    bool text_stats_ok_ = true;
};

} // namespace zdr::files::parquet
