// The cells of both sides of the differential check and their comparison:
// the library's result cells and the reference engine's, matched column by
// column under the letters of the statement's types.
#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_cells {

namespace {

using namespace differential;

using table_cells = std::vector<std::vector<cell>>;

// Whether the library's cell `got` matches the reference's `want` under
// the column letter `type`; `why` says how it does not.
bool cell_matches(char type, const cell& got, cell want, bool typed, std::string& why)
{
    // The letter sets how strict the match is: R compares bits, N compares numbers, F allows a
    // small error. All three expect a real, so an integer from the reference, say 3, becomes 3.0
    // first; want is a by-value copy, which leaves the caller's row alone.
    const bool real_column = type == 'R' || type == 'N' || type == 'F';
    if (real_column && want.k == cell::kind::integer) {
        want.k = cell::kind::real;
        want.d = static_cast<double>(want.i);
    }
    // The reference engine gives a small integer constant as a number.
    if ((type == 'I' || type == 'C' || type == 'P') && want.k == cell::kind::real && want.d == std::trunc(want.d) &&
        std::fabs(want.d) < 9e15) {
        // A real 3.0 becomes 3, while 2.5 stays real and so fails against an integer cell. The
        // 9e15 bound is below 2^53, where whole doubles are exact integers, and it keeps infinity
        // out of the cast.
        want.k = cell::kind::integer;
        want.i = static_cast<__int128>(want.d);
    }
    // The cell's own type first: a count is a count, a time a time.
    if (typed && got.k != cell::kind::null) {
        const char t = got.type;
        // The library has one letter, R, for reals, so N and F columns ask for that too. M takes
        // either number type because its case below handles both.
        const bool type_ok = real_column ? t == 'R' : type == 'M' ? (t == 'I' || t == 'R') : t == type;
        if (!type_ok) {
            why = fmt::format("a cell of type {}, {} expected", t, type);
            return false;
        }
    }
    // A null matches only a null. Past this line both cells hold values.
    if (got.k == cell::kind::null || want.k == cell::kind::null) return got.k == want.k;
    switch (type) {
    case 'R':
        // Comparing bits tells -0.0 from 0.0, which the N case below treats as equal.
        return want.k == cell::kind::real &&
               std::bit_cast<std::uint64_t>(got.d) == std::bit_cast<std::uint64_t>(want.d);
    case 'N': return want.k == cell::kind::real && got.d == want.d;
    case 'F':
        if (want.k != cell::kind::real) return false;
        // Infinities are settled by equality, since an infinite want would make the tolerance
        // below infinite and let any finite value through.
        if (std::isinf(got.d) || std::isinf(want.d)) return got.d == want.d;
        // The tolerance is absolute up to magnitude 1 and relative above it: 1e-9 for 0.5, but
        // 5e-6 for 5000.
        return std::fabs(got.d - want.d) <= 1e-9 * std::max(1.0, std::fabs(want.d));
    case 'M':
        // Only the magnitude counts, so -3 matches 3. Expected values are not converted under M: a
        // real 3.0 does not match an integer 3.
        if (got.k == cell::kind::real) return want.k == cell::kind::real && std::fabs(got.d) == std::fabs(want.d);
        return want.k == cell::kind::integer && (got.i < 0 ? -got.i : got.i) == (want.i < 0 ? -want.i : want.i);
    case 'A':
        if (want.k != cell::kind::list || got.items.size() != want.items.size()) return false;
        for (std::size_t i = 0; i < got.items.size(); ++i) {
            const cell& g = got.items[i];
            const cell& w = want.items[i];
            // Elements are compared by position and without conversion: an integer never equals a
            // real, and reals must agree bit for bit as in an R column.
            if (g.k != w.k || g.i != w.i || g.bytes != w.bytes ||
                (g.k == cell::kind::real && std::bit_cast<std::uint64_t>(g.d) != std::bit_cast<std::uint64_t>(w.d)))
                return false;
        }
        return true;
    default: return got.k == want.k && got.i == want.i && got.bytes == want.bytes;
    }
}

// The columns' letters for a result of `width` columns: a '*' repeats the
// letter after it, or the letters of the parenthesised group after it.
std::string expand_types(std::string_view types, std::size_t width)
{
    // With "T*(IR)" and width 5 the group is "IR" and out grows from "T" to "TIR" to "TIRIR". With
    // width 4 it stops at "TIR", as a group is never added in part, and the caller then sees the
    // width differ.
    const auto star = types.find('*');
    if (star == std::string_view::npos || star + 1 >= types.size()) return std::string(types);
    std::string_view group = types.substr(star + 1, 1);
    std::string_view after = types.substr(star + 2);
    if (group == "(") {
        const auto close = types.find(')', star);
        group = types.substr(star + 2, close - star - 2);
        after = types.substr(close + 1);
    }
    const std::size_t fixed = star + after.size();
    std::string out(types.substr(0, star));
    while (out.size() + group.size() + after.size() <= width && width > fixed) out += group;
    out += after;
    return out;
}

// A row's text for sorting: the columns compared exactly, -0.0 as 0.0 in
// the N columns.
std::string sort_key(const std::vector<cell>& row, const std::string& types)
{
    std::string key;
    for (std::size_t c = 0; c < row.size() && c < types.size(); ++c) {
        // F and M values may differ between the sides and still match, so as part of the key they
        // could order the two tables differently and pair the wrong rows.
        if (types[c] == 'F' || types[c] == 'M') continue;
        cell v = row[c];
        // Zeros are merged in the copy used for the key only; the row keeps its sign, so an R
        // column still tells the two apart later.
        if (v.k == cell::kind::real && v.d == 0) v.d = 0.0;
        if (types[c] == 'N' || types[c] == 'R') {
            // This mirrors the conversion in cell_matches: a reference 3 and a library 3.0 must
            // give the same key to land on the same row.
            if (v.k == cell::kind::integer) v = cell{cell::kind::real, 0, static_cast<double>(v.i), {}, {}, ' '};
        }
        // The separator keeps "1","23" apart from "12","3". It cannot occur inside a text, because
        // readable escapes bytes below 0x20.
        key += readable(v) + '\x1f';
    }
    return key;
}

table_cells all_rows(const row_source& source)
{
    table_cells out;
    out.reserve(source.count);
    for (std::size_t i = 0; i < source.count; ++i) out.push_back(source.row(i));
    return out;
}

} // namespace

} // namespace test_differential_cells

namespace differential {

// Besides the messages, this text forms the sort keys of unordered results, so a change here also
// changes how rows are paired.
std::string readable(const cell& c)
{
    switch (c.k) {
    case cell::kind::null: return "NULL";
    case cell::kind::integer: return int128_text(c.i);
    case cell::kind::real: return shortest(c.d);
    case cell::kind::text: {
        std::string out = "'";
        for (const char ch : c.bytes.substr(0, 60)) {
            // Where char is signed, a byte of 0x80 or more is negative and would pass for a
            // control character; as unsigned it is printed unchanged.
            const auto u = static_cast<unsigned char>(ch);
            out += u < 0x20 || ch == '\'' || ch == '\\' ? fmt::format("\\x{:02x}", u) : std::string(1, ch);
        }
        return out + (c.bytes.size() > 60 ? fmt::format("...' ({} bytes)", c.bytes.size()) : "'");
    }
    case cell::kind::blob: {
        const std::string h = hex_of(c.bytes);
        // The cut is at 60 hex digits, while the size shown counts the blob's bytes.
        return "0x" + h.substr(0, 60) + (h.size() > 60 ? fmt::format("... ({} bytes)", c.bytes.size()) : "");
    }
    case cell::kind::list: {
        std::string out = "[";
        for (std::size_t i = 0; i < c.items.size(); ++i) out += (i ? "," : "") + readable(c.items[i]);
        return out + "]";
    }
    }
    return {};
}

cell library_cell(const zdr_query_cell_t& c)
{
    cell out;
    const auto& p = c.payload;
    // A time whose nanoseconds are outside 0..999,999,999 is no time of
    // the API: it reads as a text saying so, which matches no expected time.
    const auto time_cell = [](std::int64_t sec, std::int64_t nsec) {
        cell t;
        if (sec == int64_null && nsec == int64_null) return t;
        t.type = 'P';
        // The cell keeps the letter P and so passes the type check; it is the text kind that makes
        // it fail against an integer time.
        if (nsec < 0 || nsec >= ns_per_s) {
            t.k = cell::kind::text;
            t.bytes = fmt::format("an invalid time ({} s, {} ns)", sec, nsec);
            return t;
        }
        t.k = cell::kind::integer;
        // The seconds are widened before the product, which would overflow 64 bits past about 9.2
        // billion seconds. One second and 5 ns give 1,000,000,005.
        t.i = static_cast<__int128>(sec) * ns_per_s + nsec;
        return t;
    };
    const auto text_cell = [](const char* data, std::uint64_t length, cell::kind k, char type) {
        cell t;
        t.k = k;
        t.type = type;
        // A null pointer leaves an empty text or blob here, not a null cell; the array cases below
        // test for null pointers themselves.
        if (data != nullptr) t.bytes.assign(data, length);
        return t;
    };
    switch (c.type) {
    case zdr_query_cell_none: return out;
    case zdr_query_cell_double:
        // NaN is how a double says null, so it yields the plain null cell, with no type letter
        // set.
        if (std::isnan(p.double_)) return out;
        out.k = cell::kind::real;
        out.d = p.double_;
        out.type = 'R';
        return out;
    case zdr_query_cell_int64:
        out.k = cell::kind::integer;
        out.i = p.int64_;
        out.type = 'I';
        return out;
    case zdr_query_cell_count:
        out.k = cell::kind::integer;
        out.i = p.count;
        out.type = 'C';
        return out;
    case zdr_query_cell_timestamp: return time_cell(p.timestamp.tv_sec, p.timestamp.tv_nsec);
    case zdr_query_cell_string: return text_cell(p.string.data, p.string.length, cell::kind::text, 'T');
    case zdr_query_cell_blob:
        return text_cell(static_cast<const char*>(p.blob.content), p.blob.content_length, cell::kind::blob, 'B');
    // Scalars and none have returned by now; array types go on to the second switch.
    default: break;
    }
    out.k = cell::kind::list;
    out.type = 'A';
    // Elements keep their order, which the A comparison relies on. A count of zero gives an empty
    // list, which is not a null.
    const auto each = [&](auto count, auto&& make) {
        for (std::uint64_t i = 0; i < count; ++i) out.items.push_back(make(i));
    };
    switch (c.type) {
    case zdr_query_cell_double_array:
        each(p.double_array.count, [&](std::uint64_t i) {
            cell e;
            if (!std::isnan(p.double_array.values[i])) e.k = cell::kind::real, e.d = p.double_array.values[i];
            return e;
        });
        break;
    case zdr_query_cell_int64_array:
        each(p.int64_array.count, [&](std::uint64_t i) {
            cell e;
            if (p.int64_array.values[i] != int64_null) e.k = cell::kind::integer, e.i = p.int64_array.values[i];
            return e;
        });
        break;
    case zdr_query_cell_timestamp_array:
        each(p.timestamp_array.count, [&](std::uint64_t i) {
            return time_cell(p.timestamp_array.values[i].tv_sec, p.timestamp_array.values[i].tv_nsec);
        });
        break;
    case zdr_query_cell_string_array:
        each(p.string_array.count, [&](std::uint64_t i) {
            const zdr_string_t& v = p.string_array.values[i];
            return v.data == nullptr ? cell{} : text_cell(v.data, v.length, cell::kind::text, ' ');
        });
        break;
    case zdr_query_cell_blob_array:
        each(p.blob_array.count, [&](std::uint64_t i) {
            const zdr_blob_t& v = p.blob_array.values[i];
            return v.content == nullptr
                       ? cell{}
                       : text_cell(static_cast<const char*>(v.content), v.content_length, cell::kind::blob, ' ');
        });
        break;
    // An unknown type becomes an empty list marked '?', so a typed comparison reports that letter.
    default: out.type = '?';
    }
    return out;
}

// An empty result means the tables match; otherwise the text describes the difference, with six
// differing rows at most.
std::string compare_tables(std::string_view type_letters, bool ordered, const row_source& got_rows,
                           const row_source& want_rows, bool typed)
{
    using namespace test_differential_cells;
    // The reference's first row sets the width, so a repeated group expands to the expected
    // columns; the library's row serves only when the reference has none.
    const std::size_t width = want_rows.count != 0  ? want_rows.row(0).size()
                              : got_rows.count != 0 ? got_rows.row(0).size()
                                                    : 0;
    const std::string types = expand_types(type_letters, width);
    if (got_rows.count != 0 && got_rows.row(0).size() != types.size())
        return fmt::format("{} columns, {} expected", got_rows.row(0).size(), types.size());
    // Unordered answers are sorted whole; ordered ones are read a row at a
    // time from both sides.
    table_cells got_sorted, want_sorted;
    // These readers start on the sources and are redirected below to the sorted tables. The
    // lambdas refer to those tables, which must therefore be declared outside the block.
    std::function<std::vector<cell>(std::size_t)> got = got_rows.row, want = want_rows.row;
    if (!ordered) {
        const auto sorted = [&](table_cells t) {
            std::vector<std::pair<std::string, std::size_t>> keys;
            keys.reserve(t.size());
            // The index finds the row again after sorting and also orders rows whose keys are
            // equal.
            for (std::size_t i = 0; i < t.size(); ++i) keys.emplace_back(sort_key(t[i], types), i);
            std::stable_sort(keys.begin(), keys.end());
            table_cells out;
            out.reserve(t.size());
            for (const auto& [key, i] : keys) out.push_back(std::move(t[i]));
            return out;
        };
        got_sorted = sorted(all_rows(got_rows));
        want_sorted = sorted(all_rows(want_rows));
        got = [&](std::size_t i) { return got_sorted[i]; };
        want = [&](std::size_t i) { return want_sorted[i]; };
    }
    const auto line = [&](const std::optional<std::vector<cell>>& row) {
        if (!row) return std::string("(none)");
        std::string out;
        for (std::size_t c = 0; c < row->size(); ++c) {
            const cell& v = (*row)[c];
            // A time cell is held in 128 bits but time_literal is given 64, so a value outside
            // that range is printed as a plain number.
            const bool time = c < types.size() && types[c] == 'P' && v.k == cell::kind::integer &&
                              v.i >= std::numeric_limits<std::int64_t>::min() &&
                              v.i <= std::numeric_limits<std::int64_t>::max();
            out += (c ? " | " : "") + (time ? time_literal(static_cast<std::int64_t>(v.i)) : readable(v));
        }
        return out;
    };
    std::string diff;
    std::size_t shown = 0;
    // Differing counts do not end the check: the rows are still walked, and the side that runs out
    // shows "(none)".
    if (got_rows.count != want_rows.count) diff = fmt::format("{} rows, {} expected", got_rows.count, want_rows.count);
    for (std::size_t r = 0; r < std::max(got_rows.count, want_rows.count) && shown < 6; ++r) {
        std::optional<std::vector<cell>> g, w;
        if (r < got_rows.count) g = got(r);
        if (r < want_rows.count) w = want(r);
        std::string why;
        // The size tests must precede the cell loop, which indexes both rows by the letters. The
        // loop stops at the first mismatch, so why speaks of that column.
        bool same = g && w && g->size() == types.size() && w->size() == types.size();
        for (std::size_t c = 0; same && c < types.size(); ++c)
            same = cell_matches(types[c], (*g)[c], (*w)[c], typed, why);
        if (same) continue;
        diff += fmt::format("\n  row {}{}\n    got:      {}\n    expected: {}", r, why.empty() ? "" : " (" + why + ")",
                            line(g), line(w));
        ++shown;
    }
    return diff;
}

} // namespace differential
