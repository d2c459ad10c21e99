/*
 * Splits delimited text into rows of fields that refer to bytes rather than own them. A call to
 * next() first steps over empty lines, then reads one row, taking quoted fields byte by byte and
 * unquoted ones with a wide scan. The position and the line count move past a row only once it is
 * complete, so a row cut by the block's end is read again from its first byte when more bytes are
 * there. The header splitter at the end works alone, on a single line and with its own quoting
 * loop.
 */
#include "zdr/files/csv_tokenizer.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zdr::files {

namespace {

// Multiplying a byte by this repeats it in all eight bytes of the word.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Bytes of w equal to the byte of `pattern` (repeated): their high bits.
// The lowest set bit is exact; bits above it may be spurious.
constexpr std::uint64_t equal_bytes(std::uint64_t w, std::uint64_t pattern) noexcept
{
    const std::uint64_t x = w ^ pattern;
    // The subtraction borrows out of a matching byte, which can flag the one above it: searching
    // "," (0x2c) in ",-" leaves x bytes 00 and 01, and both get their high bit.
    return (x - ones) & ~x & highs;
}

} // namespace

std::size_t csv_tokenizer::scan_unquoted(const char* p, std::size_t i, std::size_t size) const noexcept
{
#if defined(__SSE2__)
    const __m128i vd = _mm_set1_epi8(dialect_.delimiter);
    const __m128i vlf = _mm_set1_epi8('\n');
    const __m128i vcr = _mm_set1_epi8('\r');
    while (i + 16 <= size) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, vd), _mm_cmpeq_epi8(w, vlf)), _mm_cmpeq_epi8(w, vcr));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
        i += 16;
    }
#endif
    const std::uint64_t d = ones * static_cast<unsigned char>(dialect_.delimiter);
    constexpr std::uint64_t lf = ones * '\n';
    constexpr std::uint64_t cr = ones * '\r';
    while (i + 8 <= size) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // Each mask is exact at its lowest bit, so the lowest bit of the three together is exact
        // too. Counting from the low end finds the first byte in memory only on a little-endian
        // machine; bit 23 gives byte 2.
        const std::uint64_t m = equal_bytes(w, d) | equal_bytes(w, lf) | equal_bytes(w, cr);
        if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m) >> 3);
        i += 8;
    }
    while (i < size && !stops_[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

csv_tokenizer::csv_tokenizer(csv_dialect dialect) noexcept : dialect_{dialect}
{
    // Indexed as unsigned char, since a plain char from 0x80 up may be negative.
    stops_[static_cast<unsigned char>(dialect_.delimiter)] = true;
    stops_[static_cast<unsigned char>('\n')] = true;
    stops_[static_cast<unsigned char>('\r')] = true;
}

// Lines skipped here stay consumed and counted even when the result is need_more, so the next call
// does not count them twice.
csv_tokenizer::result csv_tokenizer::skip_empty_lines(const char* p, std::size_t size, std::size_t& consumed, bool last)
{
    for (;;) {
        const std::size_t i = consumed;
        if (i >= size) return last ? result::end : result::need_more;
        if (p[i] == '\n') {
            ++line_;
            consumed = i + 1;
            continue;
        }
        if (p[i] != '\r') return result::row;
        // A line feed may open the next block; taking the carriage return now would count that
        // pair as two lines.
        if (i + 1 >= size && !last) return result::need_more;
        consumed = i + 1 < size && p[i + 1] == '\n' ? i + 2 : i + 1;
        ++line_;
    }
}

csv_tokenizer::result csv_tokenizer::read_quoted_field(const char* p, std::size_t size, bool last, std::uint64_t column,
                                                       row_cursor& at)
{
    const char quote = dialect_.quote;
    const std::uint64_t open_line = line_ + at.lines;
    // The field is kept as an offset because data_ may move as later fields grow it.
    const std::size_t copy_at = data_.size();
    std::size_t i = at.i + 1;
    bool closed = false;
    while (i < size) {
        const char c = p[i];
        if (c == quote) {
            if (i + 1 < size && p[i + 1] == quote) {
                data_.push_back(quote);
                i += 2;
                continue;
            }
            // At the block's end this may be the first half of a doubled quote.
            if (i + 1 >= size && !last) return result::need_more;
            ++i;
            closed = true;
            break;
        }
        // A carriage return before a line feed is left to the line feed, so the pair counts once.
        if (c == '\n' || (c == '\r' && !(i + 1 < size && p[i + 1] == '\n'))) {
            ++at.lines;
            at.line_start = i + 1;
        }
        data_.push_back(c);
        ++i;
    }
    if (!closed) {
        if (!last) return result::need_more;
        error_line_ = open_line;
        error_column_ = column;
        return result::unterminated_quote;
    }
    // What follows the closing quote continues the field.
    const std::size_t start = i;
    // With "ab"cd the field becomes abcd; a further quote in this tail is plain text.
    i = scan_unquoted(p, i, size);
    data_.append(p + start, i - start);
    add_field(copy_at, data_.size() - copy_at, column, true);
    at.i = i;
    return result::row;
}

csv_tokenizer::result csv_tokenizer::read_row(const char* p, std::size_t size, std::size_t& consumed, bool last)
{
    data_.clear();
    count_ = 0;
    row_cursor at{consumed, 0, consumed};
    for (;;) {
        // One field starting at at.i.
        const std::uint64_t column = at.i - at.line_start + 1;
        if (at.i < size && p[at.i] == dialect_.quote) {
            if (const result r = read_quoted_field(p, size, last, column, at); r != result::row) return r;
        } else {
            const std::size_t start = at.i;
            at.i = scan_unquoted(p, at.i, size);
            add_field(start, at.i - start, column, false);
        }
        // Even a field that looks whole may go on in the next block. In the last block the end
        // closes the row: "a," gives two fields, the second empty.
        if (at.i >= size) {
            if (!last) return result::need_more;
            break;
        }
        if (p[at.i] == dialect_.delimiter) {
            ++at.i;
            continue;
        }
        // Line break.
        if (p[at.i] == '\r') {
            if (at.i + 1 >= size && !last) return result::need_more;
            at.i += at.i + 1 < size && p[at.i + 1] == '\n' ? 2 : 1;
        } else {
            ++at.i;
        }
        ++at.lines;
        break;
    }
    row_line_ = line_;
    line_ += at.lines;
    consumed = at.i;
    return result::row;
}

csv_tokenizer::result csv_tokenizer::next(const char* p, std::size_t size, std::size_t& consumed, bool last)
{
    input_ = p;
    if (const result r = skip_empty_lines(p, size, consumed, last); r != result::row) return r;
    return read_row(p, size, consumed, last);
}

std::string_view trim_blanks(std::string_view text) noexcept
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

// Names are appended to what the vector already holds, and an empty line adds one empty name.
bool split_header_line(std::string_view line, char delimiter, char quote, std::vector<std::string>& names)
{
    std::string field;
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!in_quotes) {
            if (c == delimiter) {
                names.emplace_back(trim_blanks(field));
                field.clear();
            } else if (c == quote && field.empty()) {
                // A blank before the quote makes the field non-empty, so the quotes then stay in
                // the name.
                in_quotes = true;
            } else {
                field.push_back(c);
            }
        } else if (c == quote) {
            if (i + 1 < line.size() && line[i + 1] == quote) {
                field.push_back(quote);
                ++i;
            } else {
                in_quotes = false;
            }
        } else {
            field.push_back(c);
        }
    }
    names.emplace_back(trim_blanks(field));
    return !in_quotes;
}

} // namespace zdr::files
