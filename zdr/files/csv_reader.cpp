#include "zdr/files/csv_reader.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "zdr/util/kernel_types.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::files {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// The end of the ASCII bytes of [p + from, p + size): the first byte with
// its top bit set, or size.
std::size_t ascii_end(const char* p, std::size_t from, std::size_t size) noexcept
{
    std::size_t i = from;
    for (; i + 32 <= size; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) break;
    }
    while (i < size && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// The first delimiter, line break or quote in [p + from, p + limit), or
// limit.
std::size_t plain_field_end(const char* p, std::size_t from, std::size_t limit, char delimiter, char quote) noexcept
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i vd = _mm_set1_epi8(delimiter);
    const __m128i vq = _mm_set1_epi8(quote);
    const __m128i vlf = _mm_set1_epi8('\n');
    const __m128i vcr = _mm_set1_epi8('\r');
    for (; i + 16 <= limit; i += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, vd), _mm_cmpeq_epi8(w, vq)),
                                         _mm_or_si128(_mm_cmpeq_epi8(w, vlf), _mm_cmpeq_epi8(w, vcr)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; i < limit; ++i) {
        const char c = p[i];
        if (c == delimiter || c == quote || c == '\n' || c == '\r') return i;
    }
    return limit;
}

} // namespace

csv_reader::~csv_reader()
{
    if (fd_ >= 0) ::close(fd_);
}

// A file whose bytes are no CSV (an unterminated quote, a field that is
// not UTF-8) is bad input, as a row with the wrong number of fields is.
zdr_error_t csv_reader::fail(std::string text)
{
    last_error_ = std::move(text);
    return zdr_e_invalid_argument;
}

zdr_error_t csv_reader::open(const std::string& path, char delimiter, char quote, bool header,
                             const std::vector<std::pair<std::string, std::uint64_t>>& table_columns)
{
    name_ = path;
    memory_.clear();
    delimiter_ = delimiter;
    quote_ = quote;
    tokenizer_ = std::make_unique<csv_tokenizer>(csv_dialect{delimiter, quote});
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        last_error_ = fmt::format("cannot open '{}': {}", path, std::strerror(errno));
        return header ? zdr_e_invalid_argument : zdr_e_internal_local;
    }
    return start(header, table_columns);
}

zdr_error_t csv_reader::open_bytes(std::string bytes, std::string name, char delimiter, char quote, bool header,
                                   const std::vector<std::pair<std::string, std::uint64_t>>& table_columns,
                                   std::size_t block)
{
    name_ = std::move(name);
    memory_ = std::move(bytes);
    memory_at_ = 0;
    block_ = std::max<std::size_t>(block, 1);
    delimiter_ = delimiter;
    quote_ = quote;
    tokenizer_ = std::make_unique<csv_tokenizer>(csv_dialect{delimiter, quote});
    return start(header, table_columns);
}

bool csv_reader::fill(std::size_t want)
{
    if (eof_) return true;
    const std::size_t at = buffer_.size();
    const std::size_t block = std::max(block_, want);
    if (fd_ < 0) {
        const std::size_t n = std::min(block, memory_.size() - memory_at_);
        buffer_.append(memory_, memory_at_, n);
        memory_at_ += n;
        if (n == 0 || memory_at_ == memory_.size()) eof_ = true;
        ascii_end_ = ascii_end(buffer_.data(), ascii_end_, buffer_.size());
        return true;
    }
    // The block is read straight into the buffer's new room: no zeros
    // written first, and what the reads did not fill is cut off.
    int read_error = 0;
    buffer_.resize_and_overwrite(at + block, [&](char* p, std::size_t) {
        std::size_t got = 0;
        while (got < block) {
            const ssize_t n = ::read(fd_, p + at + got, block - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                read_error = errno;
                break;
            }
            if (n == 0) {
                eof_ = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        return at + got;
    });
    if (read_error != 0) {
        last_error_ = fmt::format("cannot read '{}': {}", name_, std::strerror(read_error));
        return false;
    }
    ascii_end_ = ascii_end(buffer_.data(), ascii_end_, buffer_.size());
    return true;
}

zdr_error_t csv_reader::start(bool header, const std::vector<std::pair<std::string, std::uint64_t>>& table_columns)
{
    opened_ = false;
    eof_ = false;
    buffer_.clear();
    consumed_ = 0;
    ascii_end_ = 0;
    names_.clear();
    invalid_rows_.clear();
    if (!fill()) return header ? zdr_e_invalid_argument : zdr_e_internal_local;
    // The byte-order mark may be cut by a tiny block: read on until it can
    // be told.
    while (!eof_ && buffer_.size() < bom.size())
        if (!fill()) return zdr_e_internal_local;
    if (buffer_.starts_with(bom)) consumed_ = bom.size();
    if (header) {
        std::size_t lf;
        while ((lf = buffer_.find('\n', consumed_)) == std::string::npos && !eof_)
            if (!fill(buffer_.size())) return zdr_e_invalid_argument;
        if (consumed_ >= buffer_.size()) {
            last_error_ = fmt::format("'{}' is empty: no header line", name_);
            return zdr_e_invalid_argument;
        }
        std::string_view line{buffer_.data() + consumed_, (lf == std::string::npos ? buffer_.size() : lf) - consumed_};
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!split_header_line(line, delimiter_, quote_, names_)) {
            last_error_ = fmt::format("'{}': line 1: unterminated quote in the header", name_);
            return zdr_e_invalid_argument;
        }
        if (names_.empty()) return zdr_e_invalid_argument;
        consumed_ = lf == std::string::npos ? buffer_.size() : lf + 1;
        tokenizer_->set_line(2);
    } else {
        names_.emplace_back(kernel::timestamp_column_name);
        auto columns = table_columns;
        std::stable_sort(columns.begin(), columns.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (auto& c : columns) names_.push_back(c.first);
        tokenizer_->set_line(1);
    }
    opened_ = true;
    return zdr_e_ok;
}

batch_ptr csv_reader::take_batch()
{
    const std::size_t n = names_.size();
    batch_ptr batch = reusable_batch(handed_, kept_batches);
    batch->names = names_;
    batch->columns.resize(n);
    // Room for about as much as the last batch held.
    if (reserve_.size() != n) reserve_.assign(n, {0, 0});
    for (std::size_t i = 0; i < n; ++i) {
        auto& c = batch->columns[i];
        c.type = {value_kind::string};
        c.cells_of_text_file = true;
        c.offsets.reserve(reserve_[i].first + 1);
        c.data.reserve(reserve_[i].second);
        c.offsets.assign(1, 0);
        c.data.clear();
        c.validity.clear();
        c.null_count = 0;
    }
    return batch;
}

zdr_error_t csv_reader::append_row(std::size_t row_start, record_batch& batch)
{
    const std::size_t n = names_.size();
    // The row's bytes hold every field's (quotes are ASCII): one check, and
    // field by field only to name the place of a fault.
    if (consumed_ > ascii_end_ && !util::is_valid_utf8(buffer_.data() + row_start, consumed_ - row_start)) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = tokenizer_->field(i);
            if (!util::is_valid_utf8(v.data(), v.size()))
                return fail(fmt::format("'{}': line {}, column {}: the field is not valid UTF-8", name_,
                                        tokenizer_->row_line(), tokenizer_->field_column(i)));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = tokenizer_->field(i);
        auto& c = batch.columns[i];
        c.data.insert(c.data.end(), v.begin(), v.end());
        c.offsets.push_back(static_cast<std::int64_t>(c.data.size()));
    }
    return zdr_e_ok;
}

bool csv_reader::append_plain_row(record_batch& batch)
{
    const char* const p = buffer_.data();
    // Inside [0, ascii_end_) every byte is ASCII, so valid UTF-8.
    const std::size_t limit = ascii_end_;
    const std::size_t n = names_.size();
    std::size_t at = consumed_;
    // An empty line, or a quoted first field: the tokenizer's rules.
    if (at >= limit || p[at] == '\n' || p[at] == '\r') return false;
    if (plain_ends_.size() < plain_run * (n + 1)) plain_ends_.resize(plain_run * (n + 1));
    std::size_t* const ends = plain_ends_.data() + plain_rows_ * (n + 1);
    ends[0] = at;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t end = plain_field_end(p, at, limit, delimiter_, quote_);
        if (end >= limit) return false;
        const char c = p[end];
        const bool last = k + 1 == n;
        if (!(c == delimiter_ && !last) && !(c == '\n' && last)) return false;
        ends[k + 1] = end;
        at = end + 1;
    }
    consumed_ = at;
    tokenizer_->set_line(tokenizer_->line() + 1);
    if (++plain_rows_ == plain_run) flush_plain_rows(batch);
    return true;
}

void csv_reader::flush_plain_rows(record_batch& batch)
{
    const std::size_t n = names_.size();
    const std::size_t rows = std::exchange(plain_rows_, 0);
    if (rows == 0) return;
    const char* const p = buffer_.data();
    const std::size_t size = buffer_.size();
    const std::size_t* const ends = plain_ends_.data();
    for (std::size_t k = 0; k < n; ++k) {
        auto& c = batch.columns[k];
        // Field k of a row runs from the row's start (k = 0) or one past
        // the delimiter before it, to its end.
        const auto begin_of = [&](std::size_t r) { return ends[r * (n + 1) + k] + (k == 0 ? 0 : 1); };
        const auto end_of = [&](std::size_t r) { return ends[r * (n + 1) + k + 1]; };
        std::size_t bytes = 0;
        for (std::size_t r = 0; r < rows; ++r) bytes += end_of(r) - begin_of(r);
        const std::size_t first = c.data.size();
        c.data.resize(first + bytes);
        const std::size_t first_offset = c.offsets.size();
        c.offsets.resize(first_offset + rows);
        char* out = c.data.data() + first;
        char* const out_end = c.data.data() + c.data.size();
        std::int64_t* offset = c.offsets.data() + first_offset;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t b = begin_of(r);
            const std::size_t length = end_of(r) - b;
            // Short fields go as one fixed copy of 16 or 32 bytes where both
            // sides have the room: the bytes past the field are written over
            // by the next one.
            if (length <= 16 && out_end - out >= 16 && size - b >= 16)
                std::memcpy(out, p + b, 16);
            else if (length <= 32 && out_end - out >= 32 && size - b >= 32)
                std::memcpy(out, p + b, 32);
            else if (length != 0) // an empty column's data may have no storage at all
                std::memcpy(out, p + b, length);
            out += length;
            offset[r] = static_cast<std::int64_t>(out - c.data.data());
        }
    }
}

zdr_error_t csv_reader::read_next(batch_ptr* out)
{
    if (!opened_) {
        last_error_ = "no file is open";
        return zdr_e_internal_local;
    }
    const std::size_t n = names_.size();
    batch_ptr batch = take_batch();
    plain_rows_ = 0;
    std::int64_t rows = 0;
    for (;;) {
        if (append_plain_row(*batch)) {
            ++rows;
            continue;
        }
        const std::size_t row_start = consumed_;
        const auto r = tokenizer_->next(buffer_.data(), buffer_.size(), consumed_, eof_);
        if (r == csv_tokenizer::result::row) {
            const std::size_t fields = tokenizer_->field_count();
            if (fields != n) {
                invalid_rows_.push_back({static_cast<std::int64_t>(tokenizer_->row_line()), fields < n});
                continue;
            }
            flush_plain_rows(*batch); // the rows before it first
            if (const zdr_error_t code = append_row(row_start, *batch); code != zdr_e_ok) return code;
            ++rows;
            continue;
        }
        if (r == csv_tokenizer::result::need_more) {
            if (rows > 0) break;
            buffer_.erase(0, consumed_);
            ascii_end_ -= std::min(ascii_end_, consumed_);
            consumed_ = 0;
            // A row longer than a block: read as much again as is kept, so
            // that a long row is scanned a logarithmic number of times.
            if (!fill(buffer_.size())) return zdr_e_internal_local;
            continue;
        }
        if (r == csv_tokenizer::result::unterminated_quote) {
            return fail(fmt::format("'{}': line {}, column {}: unterminated quote", name_, tokenizer_->error_line(),
                                    tokenizer_->error_column()));
        }
        break; // end
    }
    flush_plain_rows(*batch);
    if (rows == 0) {
        out->reset();
        return zdr_e_ok;
    }
    batch->rows = rows;
    for (std::size_t i = 0; i < n; ++i) {
        auto& c = batch->columns[i];
        c.length = rows;
        reserve_[i] = {c.offsets.size(), c.data.size() + c.data.size() / 8};
    }
    *out = std::move(batch);
    return zdr_e_ok;
}

} // namespace zdr::files
