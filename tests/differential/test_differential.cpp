// The differential check of the read road. Each seed generates tables the
// way users fill them (test_differential_tables.cpp), pushes them to rings
// of one, three and (for some seeds, see ring_sizes) five node doubles, and
// runs every statement of the table (test_differential_statements.cpp) on
// each ring, once as it stands (the nodes aggregate what they can) and, for the
// statements that aggregate, once with an aggregation of an expression
// added, which the client computes from the rows, so that the client
// computes every aggregation of the statement. Every answer is compared
// with the rows the reference engine (tests/support/duckdb, run by
// reference.js beside this file) computes over the same rows with the
// statement's reference form, which spells out this system's rules where
// they differ from plain SQL (int64 sums wrap, an empty text is null,
// doubles are equal when they are near, an as-of value is the column's
// last non-null one). The file round trips (test_differential_files.cpp)
// run on each ring too: COPY's files read back by IMPORT and by the
// reference engine, and the reference engine's files read by IMPORT. Each
// seed also draws conditions over t's nulls and empty texts
// (test_differential_conditions.cpp), each run as an aggregation the nodes
// answer, its {+} form, and the same over t LEFT ASOF JOIN pre, whose WHERE
// the client tests: three roads, one answer, the reference's (the
// statements where_N and where_N_joined; the summary lists the roads each
// took), and HAVING over the groups of t's symbol and text columns under
// such conditions of the key (having_symbol_N, having_text_N and
// having_symbol_tables). The seed's other statements: HAVING over time
// buckets whose ranges hold empty ones (test_differential_having.cpp,
// having_buckets_*), windows over PARTITION BY keys with nulls
// (test_differential_windows.cpp, partition_*), and constant arithmetic
// beside the same over columns holding its values
// (test_differential_constants.cpp, constant_*).
//
// The CI slice is the tests `ci/differential.seed/N`, one per seed of
// ci_seeds: small tables (1,500 to 6,000 rows) and, for a seed ending in 0,
// large ones (about 240,000 rows: more than 65,536 in one node's reply).
// The long mode runs a seed and the seeds after it, for soak runs:
//
//   ZDR_DIFF_SEED=1000 ZDR_DIFF_COUNT=200 build/test/tests/differential/test_differential
//       --gtest_filter=differential_soak.soak
//
// ZDR_DIFF_ONLY=<statement or file case name> narrows either mode to one
// statement; ZDR_DIFF_KEEP=1 keeps the reference's input (CSV files and
// SQL) and the files written, and prints where they are; ZDR_DIFF_TIMES=1
// prints how long each step and each statement took; ZDR_DIFF_QUERY=<statement>
// runs one more statement (with the placeholders of
// test_differential_statements.cpp) on each ring and prints its first and
// last rows.
//
// A mismatch fails the test unless the statement, the road and the ring
// are in known_mismatches (faults of the library not mended yet, each with
// the seed that shows it): those are printed and counted, not held against
// the run, and an entry that matched nothing is printed as passing.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/differential/differential.hpp"
#include "tests/support/node_ring.hpp"

namespace test_differential {

namespace {

using namespace differential;

// The library's answer, its result held until the answer goes.
struct library_answer {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::uint64_t row_reads = 0;        // table reads the nodes answered: the client aggregates the rows
    std::uint64_t aggregated_reads = 0; // aggregated reads the nodes answered
    zdr_handle_t handle = nullptr;
    zdr_query_result_t* result = nullptr;
    std::uint64_t width = 0; // the columns compared

    library_answer() = default;
    library_answer(const library_answer&) = delete;
    library_answer& operator=(const library_answer&) = delete;
    ~library_answer()
    {
        if (result != nullptr) (void)zdr_release(handle, result);
    }

    [[nodiscard]] row_source rows() const
    {
        if (result == nullptr) return {};
        return {static_cast<std::size_t>(result->row_count), [this](std::size_t r) {
                    std::vector<cell> row;
                    row.reserve(width);
                    for (std::uint64_t c = 0; c < width; ++c) row.push_back(library_cell(result->rows[r][c]));
                    return row;
                }};
    }
};

void run_library(zdr_handle_t h, zdr::test::node_ring& ring, const std::string& text, bool drop_last,
                 library_answer& out)
{
    for (std::size_t i = 0; i < ring.size(); ++i) ring.core(i).reset_operation_counts();
    out.handle = h;
    out.code = zdr_query(h, text.c_str(), &out.result);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        out.row_reads += ring.core(i).operation_count(151);
        out.aggregated_reads += ring.core(i).operation_count(152);
    }
    if (out.result != nullptr && out.result->message.length != 0)
        out.message.assign(out.result->message.data, out.result->message.length);
    if (is_failure(out.code) || out.result == nullptr) {
        if (out.message.empty()) out.message = h->last_error().second;
        return;
    }
    out.width = out.result->column_count - (drop_last && out.result->column_count > 0 ? 1 : 0);
}

// How an answer differs from the refusal a statement expects (its code and
// text), empty when it is that refusal.
std::string refusal_mismatch(const expected_refusal& want, const library_answer& got)
{
    if (got.code == want.code && got.message == want.message) return {};
    if (!is_failure(got.code))
        return fmt::format("answered {} rows where {:#010x} {} was expected", got.rows().count, want.code,
                           want.message);
    return fmt::format("failed: {:#010x} {} where {:#010x} {} was expected", static_cast<std::uint32_t>(got.code),
                       got.message, want.code, want.message);
}

struct mismatch {
    std::string statement;
    std::string road;
    int ring = 0;
    std::uint64_t seed = 0;
    std::string text;
    std::string detail;
};

const known_mismatch* known_entry(const mismatch& m)
{
    for (const known_mismatch& k : known_mismatches()) {
        if (*k.statement == '\0' || m.statement != k.statement) continue;
        if (*k.road != '\0' && m.road != k.road) continue;
        if (k.ring != 0 && m.ring != k.ring) continue;
        return &k;
    }
    return nullptr;
}

struct seed_report {
    std::vector<mismatch> unknown, known;
    std::set<std::string> known_seen; // "statement/road/ring" of the entries that matched
    std::size_t runs = 0;
    std::map<std::string, std::set<std::string>> roads; // the roads each statement took ("name{+}": its client's form)

    void add(mismatch m)
    {
        if (m.detail.empty()) return;
        if (const known_mismatch* k = known_entry(m)) {
            known_seen.insert(fmt::format("{}/{}/{}", k->statement, k->road, k->ring));
            known.push_back(std::move(m));
        } else {
            unknown.push_back(std::move(m));
        }
    }
};

bool chosen_name(std::string_view name)
{
    const char* only = std::getenv("ZDR_DIFF_ONLY");
    return only == nullptr || *only == '\0' || std::string_view{only} == name;
}

// The statements to run: every one, or the one ZDR_DIFF_ONLY names.
std::vector<std::size_t> chosen_statements(std::span<const statement> all, std::uint64_t seed)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (chosen_name(all[i].name) && (all[i].large || !large_seed(seed))) out.push_back(i);
    return out;
}

std::vector<std::size_t> chosen_file_cases()
{
    std::vector<std::size_t> out;
    const std::span<const file_case> all = file_cases();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (chosen_name(all[i].name)) out.push_back(i);
    return out;
}

// The reference cases of a seed, by index: the statements' first, then two
// per file case (the rows the file holds, the rows IMPORT stores).
struct reference_cases {
    std::vector<std::string> sql;
    std::size_t file_base = 0;
    [[nodiscard]] std::size_t held(std::size_t file) const { return file_base + 2 * file; }
    [[nodiscard]] std::size_t imported(std::size_t file) const { return file_base + 2 * file + 1; }
};

reference_cases make_reference_cases(const dataset& d, std::span<const statement> all,
                                     const std::vector<std::size_t>& chosen, const std::vector<std::size_t>& files)
{
    reference_cases out;
    out.sql.resize(all.size() + 2 * file_cases().size());
    for (const std::size_t i : chosen)
        if (!refusal_of(all[i])) out.sql[i] = expand(all[i].reference, d, {});
    out.file_base = all.size();
    for (const std::size_t i : files) {
        const file_case& c = file_cases()[i];
        if (c.held != nullptr) out.sql[out.held(i)] = c.held;
        out.sql[out.imported(i)] = c.imported != nullptr ? c.imported : c.held;
    }
    return out;
}

class stopwatch {
public:
    void lap(const std::string& what)
    {
        const auto now = std::chrono::steady_clock::now();
        if (std::getenv("ZDR_DIFF_TIMES") != nullptr)
            std::cout << fmt::format("[ time     ] {}: {} ms\n", what,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count())
                      << std::flush;
        started_ = now;
    }

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Runs ZDR_DIFF_QUERY on a ring and prints its first and last rows.
void print_extra_query(zdr_handle_t h, zdr::test::node_ring& ring, const dataset& d, std::size_t nodes)
{
    const char* extra = std::getenv("ZDR_DIFF_QUERY");
    if (extra == nullptr) return;
    library_answer got;
    run_library(h, ring, expand(extra, d, road::nodes), false, got);
    const row_source rows = got.rows();
    std::cout << fmt::format("[ query    ] {} node(s): {:#x} {}, {} rows\n", nodes,
                             static_cast<std::uint32_t>(got.code), got.message, rows.count);
    for (std::size_t r = 0; r < rows.count; ++r) {
        if (r == 5 && rows.count > 10) r = rows.count - 5;
        std::string line;
        for (const cell& c : rows.row(r)) line += (line.empty() ? "" : " | ") + readable(c);
        std::cout << fmt::format("  {}: {}\n", r, line);
    }
}

// Every chosen statement on one ring, on each of its roads.
void run_statements(zdr_handle_t h, zdr::test::node_ring& ring, const dataset& d, std::size_t nodes,
                    std::span<const statement> all, const std::vector<std::size_t>& chosen,
                    const std::vector<reference_answer>& expected, seed_report& report)
{
    for (const std::size_t i : chosen) {
        const statement& st = all[i];
        if (!expected[i].error.empty())
            throw std::runtime_error(fmt::format("the reference of {} failed: {}", st.name, expected[i].error));
        std::vector<road> roads{road::nodes};
        if (two_roads(st)) roads.push_back(road::client);
        for (const road on : roads) {
            const std::string text = expand(st.query, d, on);
            const auto started = std::chrono::steady_clock::now();
            library_answer got;
            run_library(h, ring, text, on == road::client, got);
            if (std::getenv("ZDR_DIFF_TIMES") != nullptr)
                std::cout << fmt::format("[ time     ] {} {} {} nodes: {} ms\n", st.name,
                                         on == road::client ? "client" : "nodes", nodes,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count())
                          << std::flush;
            ++report.runs;
            // The road the statement took: the client's when the nodes
            // sent it rows, the nodes' when they only aggregated, none
            // when nothing was read (the range held no shard).
            const std::string road_name = got.row_reads != 0          ? "client"
                                          : got.aggregated_reads != 0 ? "nodes"
                                                                      : "no read";
            report.roads[on == road::nodes ? st.name : st.name + std::string{"{+}"}].insert(road_name);
            mismatch m{st.name, road_name, static_cast<int>(nodes), d.seed, text, {}};
            if (const auto refusal = refusal_of(st))
                m.detail = refusal_mismatch(*refusal, got);
            else if (is_failure(got.code))
                m.detail = fmt::format("failed: {:#010x} {}", static_cast<std::uint32_t>(got.code), got.message);
            else
                m.detail = compare_tables(st.types, st.ordered, got.rows(), reference_rows(expected[i]));
            // Under LIMIT over buckets the client reads only the rows of
            // the buckets it keeps, none when they are empty: a right
            // answer that read no row stands (the summary lists the
            // roads of "name{+}").
            if (!m.detail.empty() && on == road::client && road_name == "nodes")
                m.detail = "the nodes aggregated a statement the client should have: " + m.detail;
            report.add(std::move(m));
        }
    }
}

// Every chosen file case on one ring: COPY's files go to `folder`; whether
// each COPY wrote its file, by case.
std::vector<bool> run_files(zdr_handle_t h, const dataset& d, std::size_t nodes, const fs::path& folder,
                            const fs::path& reference_folder, const std::vector<std::size_t>& files,
                            const reference_cases& cases, const std::vector<reference_answer>& expected,
                            seed_report& report)
{
    fs::create_directories(folder);
    std::vector<bool> written(file_cases().size());
    for (const std::size_t i : files) {
        const file_case& c = file_cases()[i];
        const reference_answer& want = expected[cases.imported(i)];
        if (!want.error.empty())
            throw std::runtime_error(fmt::format("the reference of {} failed: {}", c.name, want.error));
        file_run got;
        run_file_case(h, c, folder, reference_folder, got);
        ++report.runs;
        report.roads[c.name].insert("import");
        written[i] = c.ours && fs::exists(folder / file_name(c));
        mismatch m{c.name, "import", static_cast<int>(nodes), d.seed, got.text, {}};
        m.detail = !got.failure.empty() ? got.failure : compare_tables(c.types, true, got.rows(), reference_rows(want));
        report.add(std::move(m));
    }
    return written;
}

// The reference engine's reading of the files COPY wrote on each ring,
// against the rows they should hold.
void read_files(const fs::path& dir, const dataset& d, const std::vector<std::pair<std::size_t, fs::path>>& folders,
                const std::vector<std::vector<bool>>& written, const std::vector<std::size_t>& files,
                const reference_cases& cases, const std::vector<reference_answer>& expected, seed_report& report)
{
    struct reading {
        std::size_t ring, file;
        fs::path path;
    };
    std::vector<reading> readings;
    std::vector<std::string> sql;
    for (std::size_t r = 0; r < folders.size(); ++r)
        for (const std::size_t i : files)
            if (written[r][i]) {
                const file_case& c = file_cases()[i];
                readings.push_back({r, i, folders[r].second / file_name(c)});
                sql.push_back(file_reading(c, readings.back().path));
            }
    if (sql.empty()) return;
    const fs::path reading_dir = dir / "file_readings";
    fs::create_directories(reading_dir);
    const std::vector<reference_answer> read = run_reference_sql(reading_dir, "SELECT 1;", sql);
    for (std::size_t k = 0; k < readings.size(); ++k) {
        const file_case& c = file_cases()[readings[k].file];
        ++report.runs;
        report.roads[c.name].insert("file");
        mismatch m{c.name, "file", static_cast<int>(folders[readings[k].ring].first), d.seed, sql[k], {}};
        m.detail = !read[k].error.empty()
                       ? "the reference engine cannot read the file: " + read[k].error
                       : compare_tables(c.types, true, reference_rows(read[k]),
                                        reference_rows(expected[cases.held(readings[k].file)]), false);
        report.add(std::move(m));
    }
}

seed_report run_seed(std::uint64_t seed)
{
    seed_report report;
    const dataset d = generate(seed);
    const fs::path dir = fs::path(::testing::TempDir()) / fmt::format("differential_{}_{}", ::getpid(), seed);
    const fs::path reference_folder = dir / "reference_files";
    fs::create_directories(reference_folder);
    // The reference's files go with the seed (its answers are read from them).
    struct scratch_removal {
        fs::path dir;
        ~scratch_removal()
        {
            std::error_code ignored;
            if (std::getenv("ZDR_DIFF_KEEP") == nullptr)
                fs::remove_all(dir, ignored);
            else
                std::cout << "[ kept     ] the reference's input and the files: " << dir.string() << "\n";
        }
    } removal{dir};
    // The fixed statements, then the seed's own (whose texts `generated`
    // holds).
    std::vector<generated_statement> generated = condition_statements(d);
    for (auto* family : {bucket_having_statements, partition_statements, constant_statements})
        for (generated_statement& g : family(d)) generated.push_back(std::move(g));
    std::vector<statement> all(statements().begin(), statements().end());
    for (const generated_statement& g : generated) all.push_back(g.as_statement());
    const std::vector<std::size_t> chosen = chosen_statements(all, seed);
    const std::vector<std::size_t> files = chosen_file_cases();
    stopwatch clock;
    clock.lap("generated");
    const reference_cases cases = make_reference_cases(d, all, chosen, files);
    const std::vector<reference_answer> expected =
        run_reference_sql(dir, reference_setup(dir, d) + file_reference_setup(reference_folder), cases.sql);
    clock.lap("reference");

    std::vector<std::pair<std::size_t, fs::path>> folders;
    std::vector<std::vector<bool>> written;
    for (const std::size_t nodes : ring_sizes(seed)) {
        zdr::test::ring_options options;
        options.nodes = nodes;
        options.timeout_ms = 20'000;
        zdr::test::node_ring ring{options};
        zdr_error_t connected = zdr_e_ok;
        const std::unique_ptr<zdr::client::handle> h = ring.connect(connected);
        if (connected != zdr_e_ok) throw std::runtime_error("cannot connect to the ring");
        for (const table_rows& table : d.tables)
            if (const std::string failure = push_table(h.get(), table); !failure.empty())
                throw std::runtime_error(failure);
        clock.lap(fmt::format("pushed to {} node(s)", nodes));
        print_extra_query(h.get(), ring, d, nodes);
        run_statements(h.get(), ring, d, nodes, all, chosen, expected, report);
        clock.lap(fmt::format("statements on {} node(s)", nodes));
        folders.emplace_back(nodes, dir / fmt::format("ring{}", nodes));
        written.push_back(
            run_files(h.get(), d, nodes, folders.back().second, reference_folder, files, cases, expected, report));
        clock.lap(fmt::format("files on {} node(s)", nodes));
    }
    read_files(dir, d, folders, written, files, cases, expected, report);
    clock.lap("files read by the reference");
    return report;
}

// The process's resident memory, for the soak runs' progress lines.
std::uint64_t resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

void print_mismatch(const char* label, const mismatch& m)
{
    std::cout << fmt::format("[ {} ] seed {} {} ({} road, {} node{}): {}\n    {}\n", label, m.seed, m.statement, m.road,
                             m.ring, m.ring == 1 ? "" : "s", m.detail, m.text)
              << std::flush;
}

void check_seeds(std::uint64_t first, std::uint64_t count)
{
    std::size_t runs = 0, known = 0;
    std::set<std::string> matched;
    std::map<std::string, std::set<std::string>> roads;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        seed_report r = run_seed(seed);
        runs += r.runs;
        known += r.known.size();
        matched.insert(r.known_seen.begin(), r.known_seen.end());
        for (const auto& [name, taken] : r.roads) roads[name].insert(taken.begin(), taken.end());
        for (const mismatch& m : r.known) print_mismatch("known    ", m);
        for (const mismatch& m : r.unknown) {
            print_mismatch("MISMATCH ", m);
            ADD_FAILURE() << fmt::format("seed {} {} ({} road, {} node{}) mismatches", m.seed, m.statement, m.road,
                                         m.ring, m.ring == 1 ? "" : "s");
        }
        if (count > 1)
            std::cout << fmt::format("[ seed     ] {}: {} runs, {} known and {} new mismatches, {} MB resident\n", seed,
                                     r.runs, r.known.size(), r.unknown.size(), resident_mb())
                      << std::flush;
    }
    std::cout << fmt::format("[ summary  ] seeds {}..{}: {} statement runs, {} known mismatches\n", first,
                             first + count - 1, runs, known);
    // The roads each statement as written took, and those of the client's
    // form of the statements with {+} (as "name{+}").
    std::map<std::string, std::string> by_road;
    for (const auto& [name, taken] : roads) {
        std::string road_names;
        for (const std::string& t : taken) road_names += (road_names.empty() ? "" : " or ") + t;
        std::string& names = by_road[road_names];
        names += (names.empty() ? "" : " ") + name;
    }
    for (const auto& [road_name, names] : by_road) std::cout << fmt::format("[ roads    ] {}: {}\n", road_name, names);
    for (const known_mismatch& k : known_mismatches())
        if (*k.statement != '\0' && !matched.contains(fmt::format("{}/{}/{}", k.statement, k.road, k.ring)))
            std::cout << fmt::format("[ passes   ] known mismatch {} ({} road, ring {}) matched nothing: remove it\n",
                                     k.statement, *k.road ? k.road : "any", k.ring);
    std::cout << std::flush;
}

// The CI slice: small tables over several seeds, large ones over one.
const std::uint64_t ci_seeds[] = {1, 2, 3, 4, 10};

class differential : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(differential, seed)
{
    if (!reference_installed()) GTEST_SKIP() << "the reference engine is not installed (scripts/install-deps)";
    check_seeds(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(ci, differential, ::testing::ValuesIn(ci_seeds),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return std::to_string(info.param);
                         });

// The long mode: ZDR_DIFF_SEED and ZDR_DIFF_COUNT (see the top of the file).
TEST(differential_soak, soak)
{
    const char* seed = std::getenv("ZDR_DIFF_SEED");
    const char* count = std::getenv("ZDR_DIFF_COUNT");
    if (seed == nullptr) GTEST_SKIP() << "set ZDR_DIFF_SEED (and ZDR_DIFF_COUNT) to run the long mode";
    if (!reference_installed()) GTEST_SKIP() << "the reference engine is not installed (scripts/install-deps)";
    check_seeds(std::stoull(seed), count != nullptr ? std::stoull(count) : 1);
}

} // namespace

} // namespace test_differential
