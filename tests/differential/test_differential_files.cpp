// The differential check's file round trips. The table f holds every
// column type with nulls, times before 1970 (to the nanosecond) and null
// times, texts and blobs of every byte. COPY writes it as CSV, TSV and
// Parquet; each file is imported into a table of its own and read back,
// and the reference engine reads the file too; the reference engine
// writes Parquet files (times in milliseconds, microseconds and
// nanoseconds) and a CSV file that IMPORT reads. Both are compared with
// the rows f was pushed with, under the formats' documented limits: COPY's
// CSV and TSV escape texts with backslashes, which IMPORT does not read
// back, so the text files carry only the plain texts and blobs (printable
// ASCII without the delimiter, the quote or the backslash), and an
// infinity written as text reads back as null; IMPORT trims the blanks
// around a text cell.
#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_files {

namespace {

using namespace differential;

// clang-format off
const file_case all_file_cases[] = {
    // COPY's files.
    {"copy_csv", "CSV", true,
     "a INT64, x DOUBLE, s STRING, y SYMBOL(sy_fi), pb BLOB, tn TIMESTAMP", "PIRTTBP",
     "SELECT ns, a, x, s, y, pb, tn FROM f ORDER BY ns",
     "SELECT ns, a, CASE WHEN isinf(x) THEN NULL ELSE x END, s, y, pb, tn FROM f ORDER BY ns"},
    {"copy_tsv", "TSV", true,
     "a INT64, x DOUBLE, s STRING, y SYMBOL(sy_fi), pb BLOB, tn TIMESTAMP", "PIRTTBP",
     "SELECT ns, a, x, s, y, pb, tn FROM f ORDER BY ns",
     "SELECT ns, a, CASE WHEN isinf(x) THEN NULL ELSE x END, s, y, pb, tn FROM f ORDER BY ns"},
    {"copy_csv_null_times", "CSV", true, "ts TIMESTAMP", "PP",
     "SELECT ns, ts FROM f ORDER BY ns", nullptr},
    {"copy_tsv_null_times", "TSV", true, "ts TIMESTAMP", "PP",
     "SELECT ns, ts FROM f ORDER BY ns", nullptr},
    {"copy_parquet", "PARQUET", true, "a INT64, x DOUBLE, s STRING, y SYMBOL(sy_fi), pb BLOB", "PIRTTB",
     "SELECT ns, a, x, s, y, pb FROM f ORDER BY ns", nullptr},
    {"copy_parquet_texts", "PARQUET", true, "g STRING", "PT", "SELECT ns, g FROM f ORDER BY ns", nullptr},
    {"copy_parquet_times", "PARQUET", true, "ts TIMESTAMP, tn TIMESTAMP", "PPP",
     "SELECT ns, ts, tn FROM f ORDER BY ns", nullptr},
    {"copy_parquet_blobs", "PARQUET", true, "bl BLOB", "PB",
     "SELECT ns, bl FROM f ORDER BY ns", nullptr},
    // The reference engine's files (written by file_reference_setup).
    {"reference_parquet", "PARQUET", false, "a INT64, x DOUBLE, s STRING, y SYMBOL(sy_fi), pb BLOB", "PIRTTB",
     nullptr, "SELECT ns, a, x, s, y, pb FROM f ORDER BY ns"},
    {"reference_parquet_texts", "PARQUET", false, "g STRING", "PT", nullptr, "SELECT ns, g FROM f ORDER BY ns"},
    {"reference_parquet_times", "PARQUET", false, "t_ms TIMESTAMP, t_us TIMESTAMP, t_ns TIMESTAMP", "PPPP", nullptr,
     "SELECT ns, floor_div(ts, 1000000) * 1000000, floor_div(ts, 1000) * 1000, ts FROM f ORDER BY ns"},
    {"reference_parquet_blobs", "PARQUET", false, "bl BLOB", "PB", nullptr,
     "SELECT ns, bl FROM f ORDER BY ns"},
    // The reference engine writes -0.0 as 0.0 in CSV: x compares as a number.
    {"reference_csv", "CSV", false,
     "a INT64, x DOUBLE, g STRING, y SYMBOL(sy_fi), ts TIMESTAMP, tn TIMESTAMP", "PINTTPP", nullptr,
     "SELECT ns, a, CASE WHEN isinf(x) THEN NULL ELSE x END, NULLIF(trim(g, ' ' || chr(9)), ''), y, ts, tn "
     "FROM f ORDER BY ns"},
};
// clang-format on

struct file_column {
    std::string name, type;
};

// The case's columns: "name TYPE, ..." split.
std::vector<file_column> columns_of(const file_case& c)
{
    std::vector<file_column> out;
    std::string_view rest = c.columns;
    while (!rest.empty()) {
        const auto comma = rest.find(", ");
        const std::string_view item = rest.substr(0, comma);
        const auto space = item.find(' ');
        out.push_back({std::string(item.substr(0, space)), std::string(item.substr(space + 1))});
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
    }
    return out;
}

std::string names_of(const file_case& c)
{
    std::string out = "$timestamp";
    for (const file_column& column : columns_of(c)) out += ", " + column.name;
    return out;
}

std::string extension(const file_case& c)
{
    const std::string_view f = c.format;
    return f == "CSV" ? ".csv" : f == "TSV" ? ".tsv" : ".parquet";
}

// Runs one statement; false (with the step and what it said in `out`) when
// it failed. The result is kept in `out` when `keep`.
bool run_step(zdr_handle_t h, const std::string& text, bool keep, file_run& out)
{
    out.text += (out.text.empty() ? "" : "\n    ") + text;
    zdr_query_result_t* result = nullptr;
    const zdr_error_t code = zdr_query(h, text.c_str(), &result);
    if (is_failure(code)) {
        std::string message;
        if (result != nullptr && result->message.length != 0)
            message.assign(result->message.data, result->message.length);
        (void)zdr_release(h, result);
        out.code = code;
        out.failure = fmt::format("failed: {:#010x} {} ({})", static_cast<std::uint32_t>(code), message, text);
        return false;
    }
    if (keep) {
        out.handle = h;
        out.result = result;
    } else {
        (void)zdr_release(h, result);
    }
    return true;
}

} // namespace

} // namespace test_differential_files

namespace differential {

std::span<const file_case> file_cases() { return test_differential_files::all_file_cases; }

std::string file_name(const file_case& c) { return c.name + test_differential_files::extension(c); }

std::string file_reference_setup(const fs::path& dir)
{
    const auto path = [&](std::string_view name) { return (dir / name).string(); };
    return fmt::format(
        "COPY (SELECT make_timestamp_ns(ns) AS \"$timestamp\", a, x, s, y, pb FROM f ORDER BY ns) TO '{}' "
        "(FORMAT parquet);\n"
        "COPY (SELECT make_timestamp_ns(ns) AS \"$timestamp\", g FROM f ORDER BY ns) TO '{}' (FORMAT parquet);\n"
        "COPY (SELECT make_timestamp_ns(ns) AS \"$timestamp\", "
        "CAST(epoch_ms(CAST(floor_div(ts, 1000000) AS BIGINT)) AS TIMESTAMP_MS) AS t_ms, "
        "make_timestamp(CAST(floor_div(ts, 1000) AS BIGINT)) AS t_us, make_timestamp_ns(CAST(ts AS BIGINT)) AS t_ns "
        "FROM f ORDER BY ns) TO '{}' (FORMAT parquet);\n"
        "COPY (SELECT make_timestamp_ns(ns) AS \"$timestamp\", bl FROM f ORDER BY ns) TO '{}' (FORMAT parquet);\n"
        "COPY (SELECT make_timestamp_ns(ns) AS \"$timestamp\", a, x, g, y, make_timestamp_ns(CAST(ts AS BIGINT)) AS "
        "ts, "
        "make_timestamp_ns(CAST(tn AS BIGINT)) AS tn FROM f ORDER BY ns) TO '{}' (FORMAT csv, HEADER);\n",
        path("reference_parquet.parquet"), path("reference_parquet_texts.parquet"),
        path("reference_parquet_times.parquet"), path("reference_parquet_blobs.parquet"), path("reference_csv.csv"));
}

std::string file_reading(const file_case& c, const fs::path& path)
{
    using namespace test_differential_files;
    const std::vector<file_column> columns = columns_of(c);
    const bool text = std::string_view{c.format} != "PARQUET";
    // The text files' cells are read as texts and converted as IMPORT's
    // types name them: the int64 null is written as the smallest int64.
    const auto value = [&](const file_column& column) {
        const std::string q = fmt::format("\"{}\"", column.name);
        if (column.type == "TIMESTAMP")
            return text ? fmt::format("epoch_ns(CAST({} AS TIMESTAMP_NS))", q) : fmt::format("epoch_ns({})", q);
        if (!text) return q;
        if (column.type == "INT64") return fmt::format("NULLIF(CAST({} AS BIGINT), -9223372036854775808)", q);
        if (column.type == "DOUBLE") return fmt::format("CAST({} AS DOUBLE)", q);
        if (column.type == "BLOB") return fmt::format("encode({})", q);
        return q;
    };
    std::string select = text ? "epoch_ns(CAST(\"$timestamp\" AS TIMESTAMP_NS))" : "epoch_ns(\"$timestamp\")";
    std::string types = "'$timestamp': 'VARCHAR'";
    for (const file_column& column : columns) {
        select += ", " + value(column);
        types += fmt::format(", '{}': 'VARCHAR'", column.name);
    }
    if (!text) return fmt::format("SELECT {} FROM read_parquet('{}') ORDER BY 1", select, path.string());
    return fmt::format("SELECT {} FROM read_csv('{}', header=true, delim='{}', quote='\"', escape='\\', "
                       "auto_detect=false, columns={{{}}}) ORDER BY 1",
                       select, path.string(), std::string_view{c.format} == "TSV" ? "\\t" : ",", types);
}

file_run::~file_run()
{
    if (result != nullptr) (void)zdr_release(handle, result);
}

row_source file_run::rows() const
{
    if (result == nullptr) return {};
    return {static_cast<std::size_t>(result->row_count), [this](std::size_t r) {
                std::vector<cell> row;
                row.reserve(result->column_count);
                for (std::uint64_t c = 0; c < result->column_count; ++c)
                    row.push_back(library_cell(result->rows[r][c]));
                return row;
            }};
}

void run_file_case(zdr_handle_t h, const file_case& c, const fs::path& folder, const fs::path& reference_folder,
                   file_run& out)
{
    using namespace test_differential_files;
    const fs::path path = (c.ours ? folder : reference_folder) / file_name(c);
    const std::string names = names_of(c);
    if (c.ours &&
        !run_step(h, fmt::format("COPY (SELECT {} FROM f) INTO '{}' FORMAT {}", names, path.string(), c.format), false,
                  out))
        return;
    const std::string table = fmt::format("fi_{}", c.name);
    if (!run_step(h, fmt::format("CREATE TABLE {} ($timestamp TIMESTAMP, {}) SHARD_SIZE = 1h", table, c.columns), false,
                  out))
        return;
    if (!run_step(h, fmt::format("IMPORT INTO {} FILES (URIS ['{}'], FORMAT {})", table, path.string(), c.format),
                  false, out))
        return;
    (void)run_step(h, fmt::format("SELECT {} FROM {}", names, table), true, out);
}

} // namespace differential
