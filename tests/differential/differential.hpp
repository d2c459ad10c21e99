// What the files of the differential check share: the generated tables
// (test_differential_tables.cpp), the cells both sides give and their
// comparison (test_differential_cells.cpp), the reference engine's runner
// (test_differential_reference.cpp), the statements
// (test_differential_statements.cpp) and the file round trips
// (test_differential_files.cpp); test_differential.cpp runs them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/zdr_api.h"

namespace differential {

namespace fs = std::filesystem;

inline constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t ns_per_s = 1'000'000'000;

[[nodiscard]] inline bool is_failure(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

// ---- generated tables ---------------------------------------------------------

// A text or blob value; an empty one is stored as null (the system keeps no
// empty byte string apart from null), so the reference writes it as null.
struct bytes_value {
    bool null = true;
    std::string bytes;
};

// One generated row. A table takes the fields its columns name.
struct row {
    std::int64_t sec = 0, nsec = 0; // $timestamp
    std::int64_t a = int64_null;    // signed over the whole range
    std::int64_t b = int64_null;    // small signed values, -100..100
    std::int64_t k = int64_null;    // a key of a few values, 0..9
    double p = NAN;                 // multiples of 0.25 in [-1e6, 1e6]: every sum exact
    double x = NAN;                 // anything a double holds
    bytes_value s, y, bl;           // text, symbol, blob
    bytes_value pt, pb;             // a plain text and a plain blob: printable ASCII that no file format escapes
    zdr_timespec_t ts{int64_null, int64_null}; // a time or null
    zdr_timespec_t tn{0, 0};                   // a time, never null (the file table's, from 1900 on)
};

enum class field : std::uint8_t { a, b, k, p, x, s, y, bl, pt, pb, ts, tn };

struct column_shape {
    const char* name;
    field from;
};

struct table_shape {
    const char* name;
    std::vector<column_shape> columns;
    const char* symbols = "syms"; // the symbol table of its symbol column
};

// The shape of a generated table by name (t, u, r, m, ta, tb, q, cal, f,
// pre, ops).
[[nodiscard]] const table_shape& shape_of(std::string_view table);
// A column's type in CREATE TABLE.
[[nodiscard]] std::string type_of(field f, const char* symbols);

struct table_rows {
    std::string name;
    std::vector<row> rows;
};

// A time the statements name by a placeholder (see expand).
struct named_time {
    std::string name;
    std::int64_t ns;
};

struct dataset {
    std::uint64_t seed = 0;
    std::vector<table_rows> tables;
    std::vector<named_time> times;
    double p_value = 0; // a value of t.p
    [[nodiscard]] const table_rows& table(std::string_view name) const;
    [[nodiscard]] std::int64_t time(std::string_view name) const; // one of `times`, in nanoseconds
};

// Seeds whose last digit is 0 make large tables: t's rows are more than
// 65,536 on every node of three (and far more on a ring of one).
[[nodiscard]] inline bool large_seed(std::uint64_t seed) { return seed % 10 == 0; }

// The ring sizes a seed runs on: one and three nodes always, five for a
// third of the small seeds and a fourth of the large ones (a ring more for
// every seed would make the CI slice half as long again as its budget).
[[nodiscard]] std::vector<std::size_t> ring_sizes(std::uint64_t seed);

[[nodiscard]] dataset generate(std::uint64_t seed);

// Creates the table on the ring and pushes its rows; an empty text, or what
// failed.
[[nodiscard]] std::string push_table(zdr_handle_t h, const table_rows& table);

// The reference engine's set-up: the generated tables (written as CSV files
// into `dir`) and the macros of this system's rules.
[[nodiscard]] std::string reference_setup(const fs::path& dir, const dataset& d);
[[nodiscard]] std::string reference_macros();

// Dates (proleptic Gregorian, UTC).
[[nodiscard]] std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
struct civil_date {
    std::int64_t year;
    unsigned month, day;
};
[[nodiscard]] civil_date civil_from_days(std::int64_t days);
// A time as a literal of the query language, and as a TIMESTAMP text of
// the reference engine.
[[nodiscard]] std::string time_literal(std::int64_t ns);
[[nodiscard]] std::string sql_time(std::int64_t ns);
// A double as a literal both languages read as that double: shortest
// round-trip digits, fixed notation, always with a point.
[[nodiscard]] std::string double_literal(double v);
// A double as a DOUBLE of the reference engine (whose literals with a point
// are decimals), the infinities and -0.0 among them.
[[nodiscard]] std::string reference_double(double v);

[[nodiscard]] std::string hex_of(std::string_view bytes);
[[nodiscard]] std::string shortest(double v);
[[nodiscard]] std::string int128_text(__int128 v);

// ---- cells and their comparison ----------------------------------------------

// A value as both sides give it: timestamps are nanoseconds since the epoch,
// counts and int64 values integers.
struct cell {
    enum class kind : std::uint8_t { null, integer, real, text, blob, list };
    kind k = kind::null;
    __int128 i = 0;
    double d = 0;
    std::string bytes;
    std::vector<cell> items;
    char type = ' '; // the library's cell type as a letter (I C P R T B A); ' ' for a null or a reference cell
};

[[nodiscard]] std::string readable(const cell& c);
[[nodiscard]] cell library_cell(const zdr_query_cell_t& c);

// Rows one at a time, from either side: the large seeds' answers are
// compared without holding both whole.
struct row_source {
    std::size_t count = 0;
    std::function<std::vector<cell>(std::size_t)> row;
};

// The differences of two answers, empty when they match; `types` has a
// letter per column (see statement), rows are compared in order when
// `ordered`, else once both sides are sorted. `typed`: the got side is the
// library's, whose cells carry their type (the reference engine's carry
// none).
[[nodiscard]] std::string compare_tables(std::string_view types, bool ordered, const row_source& got_rows,
                                         const row_source& want_rows, bool typed = true);

// ---- the reference engine -----------------------------------------------------

// A case's answer: its error, or where its rows lie in the engine's output
// file, read and parsed when compared (the large seeds' answers are
// hundreds of megabytes).
struct reference_answer {
    std::string error;
    std::shared_ptr<std::ifstream> file;
    std::vector<std::uint64_t> offsets; // each row's line

    [[nodiscard]] std::string line(std::size_t i) const;
    [[nodiscard]] std::vector<std::string> lines() const;
};

[[nodiscard]] row_source reference_rows(const reference_answer& answer);

// Runs `cases` (by index; an empty one is skipped) after `setup` in the
// reference engine, with `dir` for its files.
[[nodiscard]] std::vector<reference_answer> run_reference_sql(const fs::path& dir, const std::string& setup,
                                                              const std::vector<std::string>& cases);

[[nodiscard]] bool reference_installed();

// ---- statements ----------------------------------------------------------------

// One statement and its reference form. `types` has a letter per output
// column; a '*' repeats the letter after it over the columns the reference
// has beyond the others (PIVOT's columns, one per value):
//   I int64, C count, P timestamp (the reference gives nanoseconds): exact
//   R double, the same bits (-0.0 is not 0.0)
//   N double, equal as numbers (-0.0 is 0.0: which of two equal zeros a
//     minimum keeps depends on the order the rows are folded in, which
//     differs between one node and three)
//   F double within 1e-9 of the expected value, relative to the larger of
//     it and 1: sums of squares, cubes and fourth powers, reciprocals and
//     logarithms, running means of the two-column statistics and times as
//     seconds, added in an order that differs between the nodes' road and
//     the client's, between one node and three and from the reference
//     (at most n epsilon of the sum for the 2^18 rows of a group at most,
//     far below a missing or doubled row)
//   M int64 or double of the expected magnitude (abs_min and abs_max keep
//     the value folded first among equal magnitudes, such as the largest
//     int64 and its negative, and rows fold in another order on three nodes)
//   T text, B blob, A array: exact
// Rows are compared in order when `ordered`, else once both sides are
// sorted (by their columns other than F and M).
//
// Placeholders, in both forms: every time of the dataset's `times` (lo and
// hi: whole days around t's rows; cut_lo and cut_hi: inside t's rows, to
// the nanosecond; m_origin, m_end, m_lo, m_hi: m's month buckets; the
// calendar buckets' origins and ends over cal), each as {name} (a time
// literal of the query language), {name_ns} (nanoseconds) and {name_sql}
// (a TIMESTAMP text of the reference engine); {range} is IN RANGE({lo},
// {hi}) and {cut} IN RANGE({cut_lo}, {cut_hi}); {p} is a value of t.p,
// {p_next} the next double above it (near equal to it) and {p_far} the
// fourth above it (not near equal). In the statement, {+} marks the end of
// the select list: on the client's road it becomes ", count(b * 1)", an
// aggregation of an expression, which the client computes from the rows
// and with it every aggregation of the statement (that column is left out
// of the comparison); a statement without {+} runs on one road.
struct statement {
    const char* name;
    const char* types;
    bool ordered;
    const char* query;
    const char* reference;
    // Run on the large seeds too (false: what it covers needs no large
    // table, and the large seed stays within the CI slice's time).
    bool large = true;
};

[[nodiscard]] std::span<const statement> statements();

// A statement whose reference reads "error 0x<code> <message>" expects that
// refusal on every road and ring, and asks the reference engine nothing.
struct expected_refusal {
    std::uint32_t code = 0;
    std::string message;
};
[[nodiscard]] std::optional<expected_refusal> refusal_of(const statement& st);

// Statements made for one seed (test_differential_conditions.cpp), which
// own their texts; `as_statement` views one as a statement while it lives,
// run on the small seeds only (what they check needs no large table).
struct generated_statement {
    std::string name, types, query, reference;
    bool ordered = false;
    [[nodiscard]] statement as_statement() const
    {
        return {name.c_str(), types.c_str(), ordered, query.c_str(), reference.c_str(), false};
    }
};

// A seed's draws for the statements it makes: a stream of their own (one per
// family of statements, by `salt`), so that the tables stay what they are
// and a family drawing more leaves the others' draws alone.
class draws {
public:
    draws(std::uint64_t seed, std::uint64_t salt) : engine_{seed * 0xd1b54a32d192ed03u + salt} {}
    std::uint64_t below(std::uint64_t n) { return engine_() % n; }
    std::int64_t between(std::int64_t lo, std::int64_t hi)
    {
        return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
    }
    template <typename T>
    const T& pick(const std::vector<T>& from)
    {
        return from[below(from.size())];
    }

private:
    std::mt19937_64 engine_;
};

// Conditions over the nulls and empty texts of t, drawn by the seed, each
// as two statements: an aggregation under the condition that the nodes
// answer (its {+} form the client, over the rows the nodes keep), and the
// same over t LEFT ASOF JOIN pre, whose WHERE only the client tests. Then
// HAVING over the groups of t's symbol and text columns under such
// conditions of the key (comparisons, patterns, concatenation, IN and IS
// NULL), beside an aggregate's.
[[nodiscard]] std::vector<generated_statement> condition_statements(const dataset& d);

// HAVING over time buckets whose range holds empty ones (before, after and
// between t's rows, and months around cal's): the grouping makes every
// bucket of the range, HAVING then drops each that fails, a filled bucket
// tested at its own start (and as its table's). Conditions on $timestamp
// (t.$timestamp after a join) and $table beside an aggregate's, drawn by
// the seed (test_differential_having.cpp).
[[nodiscard]] std::vector<generated_statement> bucket_having_statements(const dataset& d);

// Window functions over PARTITION BY keys with nulls: a null int64, double
// or time key is a partition of its own row, the null and empty texts are
// one (test_differential_windows.cpp).
[[nodiscard]] std::vector<generated_statement> partition_statements(const dataset& d);

// Arithmetic and comparisons of constants beside the same over the columns
// of ops, which hold the constants' values: folded or computed row by row,
// one answer (test_differential_constants.cpp).
[[nodiscard]] std::vector<generated_statement> constant_statements(const dataset& d);

// A mismatch of a fault of the library that is being mended elsewhere: the
// check reports it and goes on. `road` is the road the statement took,
// "nodes" (the nodes aggregated), "client" (the client worked on the rows
// read), "import" (a file case's rows read back after IMPORT), "file" (the
// reference engine's reading of the file COPY wrote), or "" for any; `ring`
// is 1, 3 or 5 nodes, or 0 for any; `seed` is one that shows it (the entry
// stands for every seed).
struct known_mismatch {
    const char* statement;
    const char* road;
    int ring;
    std::uint64_t seed;
    const char* reason;
};

[[nodiscard]] std::span<const known_mismatch> known_mismatches();

enum class road : std::uint8_t { nodes, client };

// The statement text with its placeholders filled; `on` picks the form of
// {+} (none: the reference's form, where {+} does not occur).
[[nodiscard]] std::string expand(std::string text, const dataset& d, std::optional<road> on);

[[nodiscard]] inline bool two_roads(const statement& st)
{
    return std::string_view{st.query}.find("{+}") != std::string_view::npos;
}

// ---- file round trips ------------------------------------------------------------

// A file case: a file of the table f, written by this system's COPY or by
// the reference engine, imported into a table of its own and read back.
struct file_case {
    const char* name;
    const char* format;  // CSV, TSV or PARQUET
    bool ours;           // COPY writes the file (else the reference engine's set-up does)
    const char* columns; // the file's columns after $timestamp, as "name TYPE, ..."
    const char* types;   // the letters of $timestamp and those columns (as a statement's)
    // The rows the file holds, and the rows IMPORT stores from it (the
    // reference's forms over its table f; null when they are the file's).
    const char* held;
    const char* imported;
};

[[nodiscard]] std::span<const file_case> file_cases();

// The reference engine's set-up of the file cases: the files it writes,
// into `dir`.
[[nodiscard]] std::string file_reference_setup(const fs::path& dir);
// The reference engine's reading of a file case's file at `path`.
[[nodiscard]] std::string file_reading(const file_case& c, const fs::path& path);
// The file's name for its case.
[[nodiscard]] std::string file_name(const file_case& c);

// The outcome of a file case on a ring: what failed, or the rows read back.
struct file_run {
    zdr_error_t code = zdr_e_ok;
    std::string failure; // the step that failed and its message
    std::string text;    // the statements run, for the report
    zdr_handle_t handle = nullptr;
    zdr_query_result_t* result = nullptr;

    file_run() = default;
    file_run(const file_run&) = delete;
    file_run& operator=(const file_run&) = delete;
    ~file_run();
    [[nodiscard]] row_source rows() const;
};

// Runs a file case on a ring: COPY (when `ours`) into `folder`, CREATE the
// case's table, IMPORT the file, SELECT its rows.
void run_file_case(zdr_handle_t h, const file_case& c, const fs::path& folder, const fs::path& reference_folder,
                   file_run& out);

} // namespace differential
