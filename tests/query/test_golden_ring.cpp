// The golden files of the sub-folders of tests/query/golden/ (one folder per
// feature), each run through zdr_query on a handle connected to a fresh ring
// of three node doubles. golden_reader.hpp reads the records; this runner
// gives them their meaning:
//
//   statement ok                 the statement succeeds (a code that is not
//   <statement>                  a failure); any result is given back
//   ====
//
//   statement error <0xCODE>     the statement fails with that code; the
//   <statement>                  lines after "----", if any, are the exact
//   ----                         message (the result's message, or else the
//   <message>                    handle's last error text)
//   ====
//   statement error <text>       the statement fails and its message holds
//   <statement>                  <text>
//   ====
//   statement error <0xCODE> <text>
//   <statement>                  both: that code, a message holding <text>
//   ====
//
//   query <types> [rowsort] [names]
//   <statement>                  the statement succeeds with a table of one
//   ----                         column per letter of <types>; its rows, one
//   <rows>                       line each, equal the expected lines, in
//   ====                         order, or, with "rowsort", once both sides
//                                are sorted as text; with "names" the first
//                                expected line is the column names
//
//   shards read <table>          the node doubles forget which shards they
//   <statement>                  read, the statement runs and must succeed;
//   ----                         the expected lines are the starts (UTC) of
//   <shard starts>               the shards of <table> that a read reached on
//   ====                         any node, ascending
//
//   fixture csv <table> <file>   pushes the rows of <file> (beside the golden
//                                file) into <table> through the batch push
//   fixture stored <table> <file>
//                                stores the rows of <file> in the record
//                                of <table> on its node, without a push
//                                (rows a push refuses: times before 1970)
//   fixture entry <name> integer <value>
//   fixture entry <name> blob <text>
//                                stores one entry under <name> (what lookup()
//                                reads): an integer, or a blob of <text>
//   fixture text <file> <text>   writes <text> (the rest of the line) into
//                                <file> of the scratch directory
//   fixture secure ring          (the file's first record) the nodes
//                                authenticate every connection; the file's
//                                handle signs in as their user "admin"
//   fixture rings <n> [<n> ...]  (the file's first record) the file runs once
//                                on each ring of that many node doubles, a
//                                fresh ring each time (else on three): what
//                                one node answers alone must be what several
//                                answer together
//   fixture sign in <user> <file>
//                                the cases after it run on a handle signed
//                                in as <user> with the secret key of the
//                                user security file <file> (in the scratch
//                                directory, as CREATE USER wrote it)
//   fixture sign in admin        back to the file's own handle
//   fixture generated <script> [args]
//                                runs "/usr/bin/python3 <script> csv <dir>
//                                [args]" (the script beside the golden file),
//                                which writes CSV files into <dir> and prints
//                                one line "<table> <file>" for each; each is
//                                pushed as by "fixture csv"
//
// Column type letters, and how each value prints in the expected rows
// (values are separated by "|"; a null of any type prints as NULL):
//   I  int64         decimal
//   C  count         decimal
//   R  double        the shortest text that reads back as the same double,
//                    as Python's repr() prints it: 1.0, 0.1, 1e-05, 1e+16,
//                    inf, -inf (NaN is the null double: NULL)
//   F  double        printed as R, equal to the expected value within a
//                    relative 1e-12 (sums and moments whose additions run
//                    in another order over several nodes); with "rowsort"
//                    the other columns must tell the rows apart
//   T  string        as stored (symbols decode to their text); the empty
//                    string prints as (empty); "\", "|" and a line feed
//                    print as \\, \| and \n
//   P  timestamp     UTC, YYYY-MM-DDTHH:MM:SS, then .nnnnnnnnn (nine digits)
//                    when the nanoseconds are not 0
//   B  blob          0x and two lowercase hex digits a byte
//   A  array         [v,v,...] of the values printed as above (a null
//                    element, the smallest int64 among them, as NULL)
//
// CSV fixtures: the first line names the columns as "name:type" with the
// types double, int64, timestamp, string and blob (hex) — symbol columns are
// pushed as strings — and "$timestamp" for the rows' time (the column may not
// be missing). Fields may be quoted ("..." with "" for a quote); \N is null;
// a timestamp is YYYY-MM-DDTHH:MM:SS[.fraction] (UTC) or integer nanoseconds.
//
// A case marked "pending" is not run (its count is printed) unless the
// environment sets ZDR_GOLDEN_PENDING=1: then it runs, and whether it passes
// is printed, never held against the file.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/golden_reader.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node/table_store.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/zdr_api.h"

namespace test_golden_ring {

namespace {

namespace fs = std::filesystem;
namespace golden = zdr::test::golden;

const fs::path& golden_root()
{
    static const fs::path root = fs::path(ZDR_SOURCE_DIR) / "tests/query/golden";
    return root;
}

// Every .test file one folder below the golden root, as "<folder>/<file>".
// A file and the size of the ring it runs on.
struct ring_file {
    std::string name;
    std::size_t nodes = 3;
    bool named_rings = false; // its first record names its rings
};

void PrintTo(const ring_file& f, std::ostream* os) { *os << f.name << " on " << f.nodes << " nodes"; }

// The ring sizes of a "fixture rings" directive's words; none when a word
// is not a size from 1 to 16.
std::optional<std::vector<std::size_t>> ring_sizes_named(const std::vector<std::string>& words)
{
    std::vector<std::size_t> sizes;
    for (std::size_t i = 2; i < words.size(); ++i) {
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(words[i].data(), words[i].data() + words[i].size(), n);
        if (ec != std::errc{} || end != words[i].data() + words[i].size() || n == 0 || n > 16) return std::nullopt;
        sizes.push_back(n);
    }
    if (sizes.empty()) return std::nullopt;
    return sizes;
}

bool names_rings(const std::vector<golden::record>& records)
{
    if (records.empty() || !records.front().is_directive()) return false;
    const std::vector<std::string> words = records.front().words();
    return words.size() >= 2 && words[1] == "rings";
}

// The ring sizes a file's first record names ("fixture rings 1 3"); three
// when it names none. A malformed list runs on three and is reported then.
std::vector<std::size_t> ring_sizes_of(const std::vector<golden::record>& records)
{
    if (!names_rings(records)) return {3};
    return ring_sizes_named(records.front().words()).value_or(std::vector<std::size_t>{3});
}

std::vector<ring_file> ring_files()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(golden_root())) {
        if (!entry.is_directory()) continue;
        for (const auto& file : golden::files_in(entry.path()))
            names.push_back(fs::relative(file, golden_root()).generic_string());
    }
    std::sort(names.begin(), names.end());
    std::vector<ring_file> out;
    for (const std::string& name : names) {
        const auto records = golden::read_file(golden_root() / name, name);
        for (const std::size_t nodes : ring_sizes_of(records)) out.push_back({name, nodes, names_rings(records)});
    }
    return out;
}

bool is_failure(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

// ---- printing ------------------------------------------------------------

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string print_timestamp(std::int64_t sec, std::int64_t nsec)
{
    if (sec == std::numeric_limits<std::int64_t>::min() && nsec == std::numeric_limits<std::int64_t>::min())
        return "NULL";
    const std::int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
    const std::int64_t rest = sec - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
    if (nsec != 0) out += fmt::format(".{:09}", nsec);
    return out;
}

std::string print_double(double v)
{
    if (std::isnan(v)) return "NULL";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The shortest digits that read back as `v`, laid out as Python's repr:
    // fixed notation for decimal exponents -4..15 (whole numbers keep ".0"),
    // else d.ddde+XX.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific).ptr;
    const std::string text(buffer, end);
    const auto e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    const int exponent = std::stoi(text.substr(e + 1));
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
        return out + digits.substr(0, whole) + "." + digits.substr(whole);
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
}

std::string print_text(const char* data, std::uint64_t length)
{
    if (data == nullptr && length == 0) return "(empty)";
    if (length == 0) return "(empty)";
    std::string out;
    for (std::uint64_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string print_blob(const void* content, std::uint64_t length)
{
    std::string out = "0x";
    const auto* bytes = static_cast<const unsigned char*>(content);
    for (std::uint64_t i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

template <class T, class F>
std::string print_array(const T* values, std::uint64_t count, F&& each)
{
    std::string out = "[";
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i != 0) out += ',';
        out += each(values[i]);
    }
    return out + "]";
}

// The cells of one printed row: split at each "|" that is not escaped.
std::vector<std::string> row_cells(const std::string& line)
{
    std::vector<std::string> cells(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            cells.back() += line.substr(i, 2);
            ++i;
        } else if (line[i] == '|') {
            cells.emplace_back();
        } else {
            cells.back() += line[i];
        }
    }
    return cells;
}

// Two printed doubles within a relative 1e-12 of each other (NULL only
// beside NULL, an infinity only beside the same one).
bool near_double(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    if (a == "NULL" || b == "NULL") return false;
    char* end_a = nullptr;
    char* end_b = nullptr;
    const double x = std::strtod(a.c_str(), &end_a);
    const double y = std::strtod(b.c_str(), &end_b);
    if (*end_a != '\0' || *end_b != '\0' || !std::isfinite(x) || !std::isfinite(y)) return false;
    return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
}

// The rows equal, every F column within its bound and every other cell
// exactly.
bool near_rows(const std::vector<std::string>& got, const std::vector<std::string>& expected, const std::string& types)
{
    if (types.find('F') == std::string::npos || got.size() != expected.size()) return false;
    for (std::size_t r = 0; r < got.size(); ++r) {
        const std::vector<std::string> a = row_cells(got[r]);
        const std::vector<std::string> b = row_cells(expected[r]);
        if (a.size() != b.size() || a.size() != types.size()) return false;
        for (std::size_t c = 0; c < a.size(); ++c)
            if (types[c] == 'F' ? !near_double(a[c], b[c]) : a[c] != b[c]) return false;
    }
    return true;
}

// The letter of a cell's type; ' ' for a null cell, which matches any.
char letter_of(const zdr_query_cell_t& c)
{
    switch (c.type) {
    case zdr_query_cell_none: return ' ';
    case zdr_query_cell_double: return std::isnan(c.payload.double_) ? ' ' : 'R';
    case zdr_query_cell_blob: return 'B';
    case zdr_query_cell_int64: return 'I';
    case zdr_query_cell_timestamp: return 'P';
    case zdr_query_cell_count: return 'C';
    case zdr_query_cell_string: return 'T';
    default: return 'A';
    }
}

std::string print_cell(const zdr_query_cell_t& c)
{
    const auto& p = c.payload;
    switch (c.type) {
    case zdr_query_cell_none: return "NULL";
    case zdr_query_cell_double: return print_double(p.double_);
    case zdr_query_cell_blob: return print_blob(p.blob.content, p.blob.content_length);
    case zdr_query_cell_int64: return std::to_string(p.int64_);
    case zdr_query_cell_timestamp: return print_timestamp(p.timestamp.tv_sec, p.timestamp.tv_nsec);
    case zdr_query_cell_count: return std::to_string(p.count);
    case zdr_query_cell_string: return print_text(p.string.data, p.string.length);
    case zdr_query_cell_double_array:
        return print_array(p.double_array.values, p.double_array.count, [](double v) { return print_double(v); });
    case zdr_query_cell_int64_array:
        return print_array(p.int64_array.values, p.int64_array.count, [](std::int64_t v) {
            return v == std::numeric_limits<std::int64_t>::min() ? std::string{"NULL"} : std::to_string(v);
        });
    case zdr_query_cell_blob_array:
        return print_array(p.blob_array.values, p.blob_array.count,
                           [](const zdr_blob_t& b) { return print_blob(b.content, b.content_length); });
    case zdr_query_cell_timestamp_array:
        return print_array(p.timestamp_array.values, p.timestamp_array.count,
                           [](const zdr_timespec_t& t) { return print_timestamp(t.tv_sec, t.tv_nsec); });
    case zdr_query_cell_string_array:
        return print_array(p.string_array.values, p.string_array.count,
                           [](const zdr_string_t& s) { return print_text(s.data, s.length); });
    }
    return fmt::format("<cell type {}>", static_cast<int>(c.type));
}

// ---- CSV fixtures --------------------------------------------------------

std::vector<std::string> split_csv_line(const std::string& line, bool& ok)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false, was_quoted = false;
    ok = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"' && field.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            was_quoted = false;
        } else {
            field += c;
        }
    }
    if (quoted) ok = false;
    fields.push_back(std::move(field));
    return fields;
}

bool parse_int(const std::string& s, std::int64_t& out)
{
    if (s.empty()) return false;
    std::size_t used = 0;
    try {
        out = std::stoll(s, &used);
    } catch (...) {
        return false;
    }
    return used == s.size();
}

bool parse_timestamp(const std::string& s, zdr_timespec_t& out)
{
    if (s.find('T') == std::string::npos) {
        std::int64_t ns = 0;
        if (!parse_int(s, ns)) return false;
        out.tv_sec = ns / 1'000'000'000;
        out.tv_nsec = ns % 1'000'000'000;
        if (out.tv_nsec < 0) out.tv_nsec += 1'000'000'000, --out.tv_sec;
        return true;
    }
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
    int used = 0;
    if (std::sscanf(s.c_str(), "%d-%u-%uT%u:%u:%u%n", &y, &mo, &d, &h, &mi, &se, &used) != 6) return false;
    std::int64_t ns = 0;
    std::size_t i = static_cast<std::size_t>(used);
    if (i < s.size() && s[i] == '.') {
        int digits = 0;
        for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++digits)
            if (digits < 9) ns = ns * 10 + (s[i] - '0');
        for (; digits < 9; ++digits) ns *= 10;
    }
    if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
    out.tv_sec = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    out.tv_nsec = ns;
    return true;
}

// One column of a fixture, with the storage its push record points into.
struct fixture_column {
    std::string name;
    zdr_column_type_t type = zdr_column_type_double;
    std::vector<double> doubles;
    std::vector<std::int64_t> ints;
    std::vector<zdr_timespec_t> times;
    std::vector<std::string> texts;
    std::vector<bool> text_null;
    std::vector<zdr_string_t> strings;
    std::vector<zdr_blob_t> blobs;
};

// A CSV fixture read into columns: `time_index` is the $timestamp column.
struct fixture_rows {
    std::vector<fixture_column> columns;
    int time_index = -1;
    std::vector<zdr_timespec_t> timestamps;
};

// Reads the CSV file at `path`; an empty string, or what failed.
std::string read_csv(const fs::path& path, fixture_rows& out)
{
    std::vector<fixture_column>& columns = out.columns;
    int& time_index = out.time_index;
    std::vector<zdr_timespec_t>& timestamps = out.timestamps;
    std::ifstream in(path);
    if (!in) return "cannot read " + path.string();
    std::string line;
    if (!std::getline(in, line)) return path.string() + " is empty";
    bool ok = true;
    const auto names = split_csv_line(line, ok);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "$timestamp") {
            time_index = static_cast<int>(i);
            columns.emplace_back();
            continue;
        }
        const auto colon = names[i].rfind(':');
        if (colon == std::string::npos) return "column " + names[i] + " has no type";
        fixture_column c;
        c.name = names[i].substr(0, colon);
        const std::string type = names[i].substr(colon + 1);
        if (type == "double")
            c.type = zdr_column_type_double;
        else if (type == "int64")
            c.type = zdr_column_type_int64;
        else if (type == "timestamp")
            c.type = zdr_column_type_timestamp;
        else if (type == "string")
            c.type = zdr_column_type_string;
        else if (type == "blob")
            c.type = zdr_column_type_blob;
        else
            return "column " + c.name + ": unknown type " + type;
        columns.push_back(std::move(c));
    }
    if (time_index < 0) return path.string() + " has no $timestamp column";
    std::size_t row = 1;
    while (std::getline(in, line)) {
        ++row;
        if (line.empty()) continue;
        const auto fields = split_csv_line(line, ok);
        if (!ok || fields.size() != columns.size())
            return fmt::format("{}:{}: {} fields, {} expected", path.string(), row, fields.size(), columns.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string& f = fields[i];
            const bool null = f == "\\N";
            const auto bad = [&] { return fmt::format("{}:{}: bad value '{}'", path.string(), row, f); };
            if (static_cast<int>(i) == time_index) {
                zdr_timespec_t t{};
                if (!parse_timestamp(f, t)) return bad();
                timestamps.push_back(t);
                continue;
            }
            fixture_column& c = columns[i];
            switch (c.type) {
            case zdr_column_type_double: {
                if (null) {
                    c.doubles.push_back(std::numeric_limits<double>::quiet_NaN());
                    break;
                }
                // from_chars, not stod: a subnormal value is a value, not
                // an out-of-range failure.
                double value = 0;
                const auto read = std::from_chars(f.data(), f.data() + f.size(), value);
                if (read.ec != std::errc{} || read.ptr != f.data() + f.size()) return bad();
                c.doubles.push_back(value);
                break;
            }
            case zdr_column_type_int64: {
                std::int64_t v = std::numeric_limits<std::int64_t>::min();
                if (!null && !parse_int(f, v)) return bad();
                c.ints.push_back(v);
                break;
            }
            case zdr_column_type_timestamp: {
                zdr_timespec_t t{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
                if (!null && !parse_timestamp(f, t)) return bad();
                c.times.push_back(t);
                break;
            }
            case zdr_column_type_string:
                c.texts.push_back(null ? std::string{} : f);
                c.text_null.push_back(null);
                break;
            case zdr_column_type_blob: {
                if (null || f.size() % 2 != 0) {
                    if (!null) return bad();
                    c.texts.emplace_back();
                    c.text_null.push_back(true);
                    break;
                }
                std::string bytes;
                for (std::size_t k = 0; k < f.size(); k += 2) {
                    std::int64_t v = 0;
                    try {
                        std::size_t used = 0;
                        v = std::stoll(f.substr(k, 2), &used, 16);
                        if (used != 2) return bad();
                    } catch (...) {
                        return bad();
                    }
                    bytes += static_cast<char>(v);
                }
                c.texts.push_back(std::move(bytes));
                c.text_null.push_back(false);
                break;
            }
            default: return bad();
            }
        }
    }
    return {};
}

// Pushes the CSV file at `path` into `table`; an empty string, or what failed.
std::string push_csv(zdr_handle_t h, const std::string& table, const fs::path& path, std::size_t& pushed)
{
    pushed = 0;
    fixture_rows rows;
    if (std::string failure = read_csv(path, rows); !failure.empty()) return failure;
    std::vector<fixture_column>& columns = rows.columns;
    const int time_index = rows.time_index;
    std::vector<zdr_timespec_t>& timestamps = rows.timestamps;
    std::vector<zdr_exp_batch_push_column_t> records;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (static_cast<int>(i) == time_index) continue;
        fixture_column& c = columns[i];
        const void* data = nullptr;
        switch (c.type) {
        case zdr_column_type_double: data = c.doubles.data(); break;
        case zdr_column_type_int64: data = c.ints.data(); break;
        case zdr_column_type_timestamp: data = c.times.data(); break;
        case zdr_column_type_string:
            for (std::size_t k = 0; k < c.texts.size(); ++k)
                c.strings.push_back({c.text_null[k] ? nullptr : c.texts[k].data(), c.texts[k].size()});
            data = c.strings.data();
            break;
        case zdr_column_type_blob:
            for (std::size_t k = 0; k < c.texts.size(); ++k)
                c.blobs.push_back({c.text_null[k] ? nullptr : c.texts[k].data(), c.texts[k].size()});
            data = c.blobs.data();
            break;
        default: break;
        }
        records.push_back({c.name.c_str(), c.type, data});
    }
    zdr_exp_batch_push_table_t t{};
    t.name = table.c_str();
    t.data = {timestamps.size(), records.size(), timestamps.data(), records.data()};
    t.creation = zdr_exp_batch_dont_create;
    const zdr_error_t r = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &t, nullptr, 1);
    if (is_failure(r))
        return fmt::format("pushing {} into {}: {:#x} {}", path.string(), table, static_cast<std::uint32_t>(r),
                           h->last_error().second);
    pushed = timestamps.size();
    return {};
}

// ---- running a file ------------------------------------------------------

struct query_run {
    zdr_error_t code = zdr_e_ok;
    zdr_query_result_t* result = nullptr;
    std::string message;
};

class file_runner {
public:
    file_runner(std::string name, std::size_t nodes)
        : name_{std::move(name)}, folder_{(golden_root() / name_).parent_path()}
    {
        zdr::test::ring_options o;
        o.nodes = nodes;
        const auto records = golden::read_file(golden_root() / name_, name_);
        rings_first_ = names_rings(records);
        secure_ = !records.empty() && records.front().header == "fixture secure ring";
        if (secure_) {
            credentials_ = zdr::test::node::test_credentials::generate("admin");
            o.security = credentials_.node_side();
        }
        ring_ = std::make_unique<zdr::test::node_ring>(o);
        scratch_ =
            fs::path(::testing::TempDir()) / fmt::format("golden_{}_{}", ::getpid(), fs::path(name_).stem().string());
    }
    ~file_runner()
    {
        for (auto& [user, h] : signed_in_) (void)zdr_close(h);
        if (admin_ != nullptr) (void)zdr_close(admin_);
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    file_runner(const file_runner&) = delete;
    file_runner& operator=(const file_runner&) = delete;

    // A handle connected to the ring; on a secure ring signed in as `user`.
    std::string open_handle(zdr_handle_t& h, const std::string& user, const std::string& secret)
    {
        if (zdr_open(&h, 0) != zdr_e_ok) return "cannot open a handle";
        (void)zdr_option_set_client_max_parallelism(h, 3);
        // A node that never answers fails the case within a minute, well
        // inside the test's own limit; a tighter bound would fail honest bulk
        // work (pushes and INSERT ... SELECT of tens of thousands of rows)
        // in the sanitizer builds, several times slower, on a loaded machine.
        (void)zdr_option_set_timeout(h, 60000);
        if (secure_) {
            if (zdr_option_set_encryption(h, 2) != zdr_e_ok ||
                zdr_option_set_cluster_public_key(h, credentials_.cluster_public_key_text().c_str()) != zdr_e_ok ||
                zdr_option_set_user_credentials(h, user.c_str(), secret.c_str()) != zdr_e_ok)
                return "cannot set the credentials of " + user;
        }
        const std::string uri = ring_->uri();
        if (zdr_connect(h, uri.c_str()) != zdr_e_ok) return user + " cannot connect: " + h->last_error().second;
        return {};
    }

    std::string sign_in(const std::vector<std::string>& words)
    {
        if (!secure_) return "signing in needs \"fixture secure ring\" first";
        if (words.size() == 4 && words[3] == "admin") {
            h_ = admin_;
            return {};
        }
        if (words.size() != 5) return "fixture sign in <user> <security file>";
        const std::string document = read_text_file(scratch_ / words[4]);
        const auto at = document.find("\"secret_key\": \"");
        if (at == std::string::npos) return "no secret key in " + words[4];
        zdr_handle_t& h = signed_in_[words[3]];
        if (h == nullptr) {
            if (std::string failure = open_handle(h, words[3], document.substr(at + 15, 45)); !failure.empty())
                return failure;
        }
        h_ = h;
        return {};
    }

    static std::string read_text_file(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    }

    void run()
    {
        std::string admin_secret;
        if (secure_) {
            admin_secret = credentials_.user_secret_key_text();
        }
        const std::string opened = open_handle(admin_, "admin", admin_secret);
        ASSERT_TRUE(opened.empty()) << opened;
        h_ = admin_;

        const bool run_pending = std::getenv("ZDR_GOLDEN_PENDING") != nullptr;
        std::size_t cases = 0, pending = 0, pending_passed = 0;
        std::vector<std::string> pending_report;
        for (const auto& r : golden::read_file(golden_root() / name_, name_)) {
            if (!r.error.empty()) {
                ADD_FAILURE() << r.where() << ": " << r.error;
                continue;
            }
            if (r.pending) {
                ++pending;
                if (!run_pending) continue;
                const std::string failure = run_record(r);
                if (failure.empty()) ++pending_passed;
                pending_report.push_back(fmt::format("{} {}{}", failure.empty() ? "passes " : "fails  ", r.where(),
                                                     failure.empty() ? "" : "\n" + failure));
                continue;
            }
            ++cases;
            const std::string failure = run_record(r);
            if (!failure.empty()) ADD_FAILURE() << r.where() << ": " << r.header << "\n" << r.text << "\n" << failure;
            if (r.is_directive() && !failure.empty()) return; // the rest reads what it failed to set up
        }
        std::cout << fmt::format("[ golden   ] {}: {} cases run, {} pending", name_, cases, pending);
        if (run_pending) std::cout << fmt::format(" ({} of them pass)", pending_passed);
        std::cout << "\n";
        for (const auto& line : pending_report) std::cout << "[ pending  ] " << line << "\n";
        std::cout << std::flush;
    }

private:
    // "$SCRATCH" in a statement stands for the file's scratch directory
    // (made on first use, removed with the runner): statements that write
    // or read files name their paths under it.
    std::string with_scratch(std::string text)
    {
        static constexpr std::string_view marker = "$SCRATCH";
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            fs::create_directories(scratch_);
            text.replace(at, marker.size(), scratch_.string());
            at += scratch_.string().size();
        }
        return text;
    }

    query_run query(const std::string& statement)
    {
        const std::string text = with_scratch(statement);
        query_run q;
        q.code = zdr_query(h_, text.c_str(), &q.result);
        if (q.result != nullptr && q.result->message.length != 0)
            q.message.assign(q.result->message.data, q.result->message.length);
        else if (is_failure(q.code))
            q.message = h_->last_error().second;
        return q;
    }

    void release(query_run& q)
    {
        if (q.result != nullptr) {
            EXPECT_EQ(zdr_release(h_, q.result), zdr_e_ok);
        }
        q.result = nullptr;
    }

    // Runs one record; an empty string when it passed, else what differed.
    std::string run_record(const golden::record& r)
    {
        const auto words = r.words();
        if (r.is_directive()) return run_directive(words);
        if (words.size() >= 2 && words[0] == "statement" && words[1] == "ok") {
            auto q = query(r.text);
            release(q);
            if (is_failure(q.code))
                return fmt::format("failed: {:#x} {}", static_cast<std::uint32_t>(q.code), q.message);
            return {};
        }
        if (words.size() >= 3 && words[0] == "statement" && words[1] == "error") {
            auto q = query(r.text);
            release(q);
            const std::string what = r.header.substr(r.header.find("error") + 6);
            const std::string got = fmt::format("{:#010x} {}", static_cast<std::uint32_t>(q.code), q.message);
            if (!is_failure(q.code)) return "succeeded, an error was expected: " + got;
            if (what.starts_with("0x")) {
                std::size_t used = 0;
                if (static_cast<std::uint32_t>(q.code) != std::stoul(what, &used, 16))
                    return "failed otherwise: " + got;
                const auto text = what.find_first_not_of(' ', used);
                if (text != std::string::npos && q.message.find(what.substr(text)) == std::string::npos)
                    return "the message lacks '" + what.substr(text) + "': " + got;
                if (r.has_expected && q.message != r.expected_text())
                    return fmt::format("message\n  got:      {}\n  expected: {}", q.message, r.expected_text());
                return {};
            }
            if (q.message.find(what) == std::string::npos) return "the message lacks '" + what + "': " + got;
            return {};
        }
        if (words.size() >= 2 && words[0] == "query") return run_query_case(r, words);
        if (words.size() == 3 && words[0] == "shards" && words[1] == "read") return run_shards_case(r, words[2]);
        return "not a case header";
    }

    // The rows of `table` that the node doubles hold.
    std::size_t rows_held(const std::string& table)
    {
        std::size_t rows = 0;
        for (std::size_t i = 0; i < ring_->size(); ++i)
            rows += zdr::test::node::pushed_rows(ring_->core(i), table).size();
        return rows;
    }

    // Pushes a CSV file and checks that the ring then holds every row, so
    // that a later case never reads a fixture that was silently cut short.
    std::string push_fixture(const std::string& table, const fs::path& path)
    {
        const std::size_t before = rows_held(table);
        std::size_t pushed = 0;
        std::string failure = push_csv(h_, table, path, pushed);
        if (!failure.empty()) return failure;
        const std::size_t after = rows_held(table);
        if (after != before + pushed)
            return fmt::format("{}: the nodes hold {} rows of {} after pushing {} rows onto {}", path.string(), after,
                               table, pushed, before);
        return {};
    }

    // Stores the rows of a CSV file in the table's record on the node that
    // holds it, as rows the cluster already has: no push validates them, so
    // rows the push refuses (times before 1970) can be read back. Every node
    // answers a read from its own rows, so one node is enough.
    std::string store_fixture(const std::string& table, const fs::path& path)
    {
        fixture_rows rows;
        if (std::string failure = read_csv(path, rows); !failure.empty()) return failure;
        namespace node = zdr::test::node;
        std::string failure;
        bool found = false;
        for (std::size_t n = 0; n < ring_->size() && !found; ++n)
            found = ring_->core(n).state<node::table_store>().update(table, [&](node::table& record) {
                const std::int64_t shard = static_cast<std::int64_t>(record.shard_size_ms);
                for (std::size_t r = 0; r < rows.timestamps.size(); ++r) {
                    node::table_row row;
                    row.seconds = rows.timestamps[r].tv_sec;
                    row.nanoseconds = rows.timestamps[r].tv_nsec;
                    for (const node::table_column& column : record.columns) {
                        const auto c = std::find_if(rows.columns.begin(), rows.columns.end(),
                                                    [&](const fixture_column& f) { return f.name == column.name; });
                        node::table_cell cell;
                        if (c != rows.columns.end()) {
                            switch (c->type) {
                            case zdr_column_type_double:
                                if (!std::isnan(c->doubles[r])) cell = c->doubles[r];
                                break;
                            case zdr_column_type_int64:
                                if (c->ints[r] != std::numeric_limits<std::int64_t>::min()) cell = c->ints[r];
                                break;
                            case zdr_column_type_timestamp:
                                cell = std::pair<std::int64_t, std::int64_t>{c->times[r].tv_sec, c->times[r].tv_nsec};
                                break;
                            default:
                                if (!c->text_null[r]) cell = c->texts[r];
                                break;
                            }
                        }
                        row.cells.push_back(std::move(cell));
                    }
                    const std::int64_t ms = row.seconds * 1000 + row.nanoseconds / 1'000'000;
                    const std::int64_t start = (ms >= 0 ? ms / shard : (ms - shard + 1) / shard) * shard;
                    auto& held = record.shards[start];
                    held.push_back(std::move(row));
                    std::stable_sort(held.begin(), held.end(), [](const node::table_row& a, const node::table_row& b) {
                        return std::pair(a.seconds, a.nanoseconds) < std::pair(b.seconds, b.nanoseconds);
                    });
                }
                if (shard <= 0) failure = table + " has no shard size";
            });
        if (!found) return "no node holds the record of " + table;
        return failure;
    }

    // Stores one entry by name: an integer, or a blob holding the text.
    std::string put_entry(const std::string& name, const std::string& kind, const std::string& value)
    {
        zdr::client::batch_entry e;
        e.alias = name.c_str();
        e.result = zdr_e_uninitialized;
        if (kind == "integer") {
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc{} || end != value.data() + value.size()) return "not an integer: " + value;
            e.kind = static_cast<std::int32_t>(zdr::client::batch_kind::put_integer);
            e.p[0] = static_cast<std::uint64_t>(n);
        } else if (kind == "blob") {
            e.kind = static_cast<std::int32_t>(zdr::client::batch_kind::put_blob);
            e.set_pointer(0, value.data());
            e.p[1] = value.size();
        } else {
            return "an entry is an integer or a blob, not " + kind;
        }
        const zdr_error_t ran = zdr::client::run_batch(*h_, std::span<zdr::client::batch_entry>(&e, 1));
        if (ran != zdr_e_ok || e.result != zdr_e_ok)
            return fmt::format("putting entry {} failed: {:#x} {:#x}", name, static_cast<std::uint32_t>(ran),
                               static_cast<std::uint32_t>(e.result));
        return {};
    }

    std::string write_scratch_text(const std::vector<std::string>& words)
    {
        fs::create_directories(scratch_);
        std::ofstream out(scratch_ / words[2], std::ios::binary);
        for (std::size_t i = 3; i < words.size(); ++i) out << (i > 3 ? " " : "") << words[i];
        out.close();
        return out ? std::string{} : "cannot write " + words[2];
    }

    std::string run_directive(const std::vector<std::string>& words)
    {
        if (words.size() == 4 && words[1] == "csv") return push_fixture(words[2], folder_ / words[3]);
        if (words.size() == 4 && words[1] == "stored") return store_fixture(words[2], folder_ / words[3]);
        if (words.size() == 5 && words[1] == "entry") return put_entry(words[2], words[3], words[4]);
        if (words.size() >= 3 && words[1] == "text") return write_scratch_text(words);
        if (words.size() == 3 && words[1] == "secure" && words[2] == "ring")
            return secure_ ? std::string{} : "\"fixture secure ring\" must be the file's first record";
        if (words.size() >= 4 && words[1] == "sign" && words[2] == "in") return sign_in(words);
        if (words.size() >= 2 && words[1] == "rings") {
            if (!rings_first_) return "\"fixture rings\" must be the file's first record";
            if (!ring_sizes_named(words)) return "\"fixture rings\" takes ring sizes from 1 to 16";
            return {};
        }
        if (words.size() >= 3 && words[1] == "generated") {
            fs::create_directories(scratch_);
            std::string command =
                fmt::format("/usr/bin/python3 '{}' csv '{}'", (folder_ / words[2]).string(), scratch_.string());
            for (std::size_t i = 3; i < words.size(); ++i) command += " '" + words[i] + "'";
            FILE* p = ::popen(command.c_str(), "r");
            if (p == nullptr) return "cannot run " + command;
            std::string output;
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) output.append(chunk, n);
            const int status = ::pclose(p);
            if (status != 0) return fmt::format("{} exited with {}", command, status);
            std::istringstream lines(output);
            std::string table, file;
            std::size_t pushed = 0;
            while (lines >> table >> file) {
                const std::string failure = push_fixture(table, scratch_ / file);
                if (!failure.empty()) return failure;
                ++pushed;
            }
            if (pushed == 0) return command + " named no CSV file";
            return {};
        }
        return "not a fixture directive";
    }

    std::string run_shards_case(const golden::record& r, const std::string& table)
    {
        for (std::size_t i = 0; i < ring_->size(); ++i) zdr::test::node::reset_shard_reads(ring_->core(i));
        auto q = query(r.text);
        release(q);
        if (is_failure(q.code)) return fmt::format("failed: {:#x} {}", static_cast<std::uint32_t>(q.code), q.message);
        std::set<std::int64_t> starts;
        for (std::size_t i = 0; i < ring_->size(); ++i)
            for (const auto& [start, reads] : zdr::test::node::shard_reads(ring_->core(i), table))
                if (reads != 0) starts.insert(start);
        std::vector<std::string> got;
        for (const std::int64_t ms : starts) {
            const std::int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
            got.push_back(print_timestamp(sec, (ms - sec * 1000) * 1'000'000));
        }
        if (got == r.expected) return {};
        std::string diff = "shards read:";
        for (const auto& g : got) diff += "\n  " + g;
        return diff;
    }

    std::string run_query_case(const golden::record& r, const std::vector<std::string>& words)
    {
        const std::string& types = words[1];
        bool rowsort = false, names = false;
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (words[i] == "rowsort")
                rowsort = true;
            else if (words[i] == "names")
                names = true;
            else
                return "unknown query option " + words[i];
        }
        auto q = query(r.text);
        if (is_failure(q.code) || q.result == nullptr) {
            release(q);
            return fmt::format("failed: {:#x} {}", static_cast<std::uint32_t>(q.code), q.message);
        }
        const zdr_query_result_t& v = *q.result;
        std::string problem;
        std::vector<std::string> got;
        std::string header;
        if (v.column_count != types.size())
            problem = fmt::format("{} columns, {} expected", v.column_count, types.size());
        for (std::uint64_t c = 0; c < v.column_count; ++c) {
            if (c != 0) header += '|';
            header += print_text(v.column_names[c].data, v.column_names[c].length);
        }
        for (std::uint64_t row = 0; row < v.row_count && problem.empty(); ++row) {
            std::string line;
            for (std::uint64_t c = 0; c < v.column_count; ++c) {
                const zdr_query_cell_t& cell = v.rows[row][c];
                const char letter = letter_of(cell);
                if (letter != ' ' && letter != types[c] && !(letter == 'R' && types[c] == 'F'))
                    problem = fmt::format("row {} column {}: a cell of type {}, {} expected", row, c, letter, types[c]);
                if (c != 0) line += '|';
                line += print_cell(cell);
            }
            got.push_back(std::move(line));
        }
        release(q);
        if (!problem.empty()) return problem;
        std::vector<std::string> expected = r.expected;
        if (names) {
            if (expected.empty()) return "\"names\" without a line of names";
            if (expected.front() != header)
                return fmt::format("column names\n  got:      {}\n  expected: {}", header, expected.front());
            expected.erase(expected.begin());
        }
        if (rowsort) {
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
        }
        if (got == expected || near_rows(got, expected, types)) return {};
        std::string diff = fmt::format("{} rows, {} expected; columns {}", got.size(), expected.size(), header);
        std::size_t shown = 0;
        for (std::size_t i = 0; i < std::max(got.size(), expected.size()) && shown < 12; ++i) {
            const std::string a = i < got.size() ? got[i] : "(none)";
            const std::string b = i < expected.size() ? expected[i] : "(none)";
            if (a == b) continue;
            diff += fmt::format("\n  row {}\n    got:      {}\n    expected: {}", i, a, b);
            ++shown;
        }
        return diff;
    }

    std::string name_;
    fs::path folder_;
    fs::path scratch_;
    std::unique_ptr<zdr::test::node_ring> ring_;
    bool secure_ = false;
    bool rings_first_ = false;
    zdr::test::node::test_credentials credentials_;
    zdr_handle_t admin_ = nullptr; // the file's own handle
    std::map<std::string, zdr_handle_t> signed_in_;
    zdr_handle_t h_ = nullptr; // the handle the cases run on
};

class golden_ring : public ::testing::TestWithParam<ring_file> {};

TEST_P(golden_ring, file)
{
    file_runner runner{GetParam().name, GetParam().nodes};
    runner.run();
}

// The file's path; a file that names its rings gets the size after it.
std::string test_name(const ::testing::TestParamInfo<ring_file>& info)
{
    const std::string& file = info.param.name;
    std::string name;
    for (const char c : file.substr(0, file.size() - 5)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return info.param.named_rings ? fmt::format("{}_ring{}", name, info.param.nodes) : name;
}

INSTANTIATE_TEST_SUITE_P(files, golden_ring, ::testing::ValuesIn(ring_files()), test_name);

// The printed forms the expected rows are written in, against values worked
// out by hand (and, for doubles, by Python's repr).
TEST(golden_printing, values_print_as_documented)
{
    const struct {
        double value;
        const char* text;
    } doubles[] = {{1.0, "1.0"},
                   {0.1, "0.1"},
                   {-2.5, "-2.5"},
                   {1e-05, "1e-05"},
                   {0.0001, "0.0001"},
                   {1e16, "1e+16"},
                   {123456789012345.0, "123456789012345.0"},
                   {1.5e300, "1.5e+300"},
                   {-0.0, "-0.0"},
                   {std::numeric_limits<double>::quiet_NaN(), "NULL"}};
    for (const auto& d : doubles) {
        EXPECT_EQ(print_double(d.value), d.text) << d.text;
    }

    EXPECT_EQ(print_timestamp(0, 0), "1970-01-01T00:00:00");
    EXPECT_EQ(print_timestamp(1709251200 + 3723, 5), "2024-03-01T01:02:03.000000005");
    EXPECT_EQ(print_timestamp(-1, 0), "1969-12-31T23:59:59");
    EXPECT_EQ(print_timestamp(951782400, 0), "2000-02-29T00:00:00");
    zdr_timespec_t t{};
    ASSERT_TRUE(parse_timestamp("2024-03-01T01:02:03.5", t));
    EXPECT_EQ(t.tv_sec, 1709251200 + 3723);
    EXPECT_EQ(t.tv_nsec, 500000000);
    ASSERT_TRUE(parse_timestamp("-1", t));
    EXPECT_EQ(t.tv_sec, -1);
    EXPECT_EQ(t.tv_nsec, 999999999);
    EXPECT_FALSE(parse_timestamp("2024-13-01T00:00:00", t));

    EXPECT_EQ(print_text("a|b\\c\nd", 7), "a\\|b\\\\c\\nd");
    EXPECT_EQ(print_text("", 0), "(empty)");
    bool ok = true;
    EXPECT_EQ(split_csv_line("a,\"b,\"\"c\"\"\",,\\N", ok), (std::vector<std::string>{"a", "b,\"c\"", "", "\\N"}));
    EXPECT_TRUE(ok);
    split_csv_line("\"open", ok);
    EXPECT_FALSE(ok);
}

} // namespace

} // namespace test_golden_ring
