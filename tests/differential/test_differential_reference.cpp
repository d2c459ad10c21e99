// The differential check's reference engine: tests/support/duckdb, run by
// reference.js beside this file over the generated tables, and the test of
// the reference's own rules against values worked out by hand.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/differential/differential.hpp"

namespace test_differential_reference {

namespace {

using namespace differential;

// Two lower-case hex digits make one byte: "6d" gives 6 * 16 + 13 = 109, the letter m. Letters are
// counted from 'a', so the input must be lower case; a last digit without a partner is dropped.
std::string unhex(std::string_view h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out += static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1]));
    }
    return out;
}

// One cell of reference.js's output, from `at`; advances `at`.
cell parse_reference_cell(std::string_view text, std::size_t& at)
{
    cell c;
    // Stops at a tab, a comma, a closing bracket or the end and leaves `at` there for the caller,
    // so one reader serves both the cells of a row and the items of a list. Numbers and hex digits
    // hold none of these characters.
    const auto until_end = [&] {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\t' && text[end] != ',' && text[end] != ']') ++end;
        const std::string_view v = text.substr(at, end - at);
        at = end;
        return v;
    };
    // "N" returns the cell as constructed, so a default cell stands for null.
    if (text.substr(at, 1) == "N") {
        ++at;
        return c;
    }
    const std::string_view tag = text.substr(at, 2);
    at += 2;
    if (tag == "i:") {
        c.k = cell::kind::integer;
        const std::string_view v = until_end();
        const bool negative = !v.empty() && v[0] == '-';
        // The digits are gathered as a positive number and the sign is put on last: "-12" goes 1,
        // 12, -12. The magnitude must therefore fit c.i by itself; the smallest int64, whose
        // magnitude would not, is null under the int64 rules tested below and comes as "N".
        for (std::size_t i = negative ? 1 : 0; i < v.size(); ++i) c.i = c.i * 10 + (v[i] - '0');
        if (negative) c.i = -c.i;
    } else if (tag == "d:") {
        c.k = cell::kind::real;
        // strtod needs a terminated string, which a view into the middle of the line is not, hence
        // the copy.
        const std::string v{until_end()};
        c.d = v == "Infinity" ? INFINITY : v == "-Infinity" ? -INFINITY : std::strtod(v.c_str(), nullptr);
        if (std::isnan(c.d)) c.k = cell::kind::null; // NaN is the null double
    } else if (tag == "s:" || tag == "b:") {
        c.k = tag == "s:" ? cell::kind::text : cell::kind::blob;
        // Text travels as hex so that a tab, comma, bracket or newline inside it cannot be taken
        // for the end of a cell or line. A bare "s:" is an empty text, which differs from the null
        // of "N".
        c.bytes = unhex(until_end());
    } else if (tag == "l:") {
        c.k = cell::kind::list;
        ++at; // '['
        // Items are whole cells, so lists may nest. For "l:[i:1,N]" the first call stops on the
        // comma, which is skipped here, and the second on the bracket. An empty list does not
        // enter the loop.
        while (at < text.size() && text[at] != ']') {
            c.items.push_back(parse_reference_cell(text, at));
            if (at < text.size() && text[at] == ',') ++at;
        }
        ++at; // ']'
    } else {
        // `at` is already past the tag, so the message steps back two to show it.
        throw std::runtime_error("unreadable reference cell: " + std::string(text.substr(at - 2, 20)));
    }
    return c;
}

// Cells are parted by single tabs. In "i:-2\tN" the first cell ends at 4, the tab is skipped, and
// the second ends at 6, the line's size, which ends the loop.
std::vector<cell> parse_reference_row(const std::string& line)
{
    std::vector<cell> row;
    std::size_t at = 0;
    // With `<=` an empty line, or one ending in a tab, still reaches the cell parser, which throws
    // instead of losing a cell silently.
    while (at <= line.size()) {
        row.push_back(parse_reference_cell(line, at));
        if (at >= line.size()) break;
        ++at; // tab
    }
    return row;
}

} // namespace

} // namespace test_differential_reference

namespace differential {

// Reads one row again from the answers file by its stored offset, so an answer keeps positions and
// not texts. Answers of one run share the stream and its position, so calls on them must not
// overlap.
std::string reference_answer::line(std::size_t i) const
{
    // The pass that gathered the offsets read to the end and left the stream failed; a seek on a
    // failed stream does nothing.
    file->clear();
    file->seekg(static_cast<std::streamoff>(offsets[i]));
    std::string text;
    std::getline(*file, text);
    return text;
}

std::vector<std::string> reference_answer::lines() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < offsets.size(); ++i) out.push_back(line(i));
    return out;
}

// Rows are read and parsed when asked for, not here. The function holds a reference to the answer,
// which must outlive the returned source.
row_source reference_rows(const reference_answer& answer)
{
    using namespace test_differential_reference;
    return {answer.offsets.size(), [&answer](std::size_t i) { return parse_reference_row(answer.line(i)); }};
}

// Answers come back in the order of the cases. An empty case is not sent but keeps its place, so
// answers[i] belongs to cases[i] and is left without rows or error. `dir` must exist already, and
// its path stands in single quotes in the shell command, so it must hold none itself.
std::vector<reference_answer> run_reference_sql(const fs::path& dir, const std::string& setup,
                                                const std::vector<std::string>& cases)
{
    {
        // The inner block closes both files, and so writes them out in full, before the engine is
        // started to read them.
        std::ofstream(dir / "setup.sql") << setup;
        std::ofstream out(dir / "cases.sql");
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (!cases[i].empty()) out << "-- case " << i << "\n" << cases[i] << "\n";
    }
    // The engine is a program of its own: a library preloaded into the test
    // (the allocator routing of ThreadSanitizer runs) is not loaded into it.
    // Its messages (and the times of its cases) go apart from the answers.
    const fs::path output = dir / "answers.txt", messages = dir / "messages.txt";
    const std::string command = fmt::format(
        "/usr/bin/env -u LD_PRELOAD /usr/bin/node '{}/tests/differential/reference.js' '{}' '{}' > '{}' 2> '{}'",
        ZDR_SOURCE_DIR, (dir / "setup.sql").string(), (dir / "cases.sql").string(), output.string(), messages.string());
    const int status = std::system(command.c_str());
    std::ifstream said(messages);
    const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    if (status != 0) throw std::runtime_error("the reference engine failed: " + text.substr(0, 2000));
    if (std::getenv("ZDR_DIFF_TIMES") != nullptr) std::cout << text << std::flush;
    // One stream is shared by the answers that hold rows and stays open as long as one of them
    // lives.
    const auto file = std::make_shared<std::ifstream>(output);
    // Sized once and not grown afterwards, so `current` may point into it.
    std::vector<reference_answer> answers(cases.size());
    reference_answer* current = nullptr;
    std::uint64_t at = 0;
    // `at` is the offset at which the current line starts; the step also runs on `continue`, so
    // header lines count too. After "= 0" (4 bytes with its newline) the first row is at 4, and a
    // row "i:8" there puts the next line at 8.
    for (std::string line; std::getline(*file, line); at += line.size() + 1) {
        if (line.starts_with("= ")) {
            current = &answers.at(std::stoul(line.substr(2)));
            current->file = file;
            continue;
        }
        if (line.starts_with("! ")) {
            // In "! 3 bad cast" the space after the number is at index 3, so case 3 gets the error
            // "bad cast". Rows cannot be mistaken for such headers, since a cell starts with a
            // letter.
            const auto space = line.find(' ', 2);
            answers.at(std::stoul(line.substr(2, space - 2))).error = line.substr(space + 1);
            // Lines after an error belong to no case until the next "= " header.
            current = nullptr;
            continue;
        }
        if (current != nullptr) current->offsets.push_back(at);
    }
    return answers;
}

bool reference_installed()
{
    return fs::exists(fs::path(ZDR_SOURCE_DIR) / "tests/support/duckdb/node_modules/@duckdb/node-api") &&
           fs::exists("/usr/bin/node");
}

} // namespace differential

namespace test_differential_reference {

namespace {

// The reference's rules against values worked out by hand from the
// kernels' and finalisers' own examples, so that a fault in a rule shows
// here and not as a mismatch of the library.
TEST(differential_reference, rules_give_the_values_worked_out_by_hand)
{
    if (!reference_installed()) GTEST_SKIP() << "the reference engine is not installed (scripts/install-deps)";
    // Small groups, each for one rule. The sum of 'max2' is 2^63 + 1, which wraps to -2^63 + 1.
    // For 'k' (1 to 4) the mean is 2.5, the second moment 1.25 and the fourth 2.5625, so kurt is
    // 2.5625 / 1.5625 - 3 = -1.36. For 'sq' the square 9223372037000250000 less 2^64 is
    // -9223372036709301616.
    const std::string setup = "CREATE TABLE v AS SELECT * FROM (VALUES (1, 'max1', 9223372036854775807), "
                              "(2, 'max1', 1), (3, 'max2', 9223372036854775807), (4, 'max2', 2), (5, 'm', -5), "
                              "(6, 'm', 0), (7, 'q', 3), (8, 'q', 4), (9, 'sq', 3037000500), (10, 'abs', -5), "
                              "(11, 'abs', 3), (12, 'k', 1), (13, 'k', 2), (14, 'k', 3), (15, 'k', 4), "
                              "(16, 'one', 3), (17, 'pair', 1), (18, 'pair', 3), (19, 'h', 2), (20, 'h', 4), "
                              "(21, 'g', 3), (22, 'g', 12), (23, 'med', 1), (24, 'med', 2), (25, 'med', 3), "
                              "(26, 'med', 10), (27, 'tie', 1), (28, 'tie', 1), (29, 'tie', 7), (30, 'tie', 7)) "
                              "t(ns, g, x);\n" +
                              reference_macros();
    // clang-format off
    const struct {
        std::string rule;
        const char* want; // the reference's output line
    } cases[] = {
        {"SELECT isum(x) FROM v WHERE g = 'max1'", "N"},                    // wraps to the smallest int64: null
        {"SELECT isum(x) FROM v WHERE g = 'max2'", "i:-9223372036854775807"},
        {"SELECT imean(x) FROM v WHERE g = 'm'", "i:-2"},                   // -5 / 2 truncated
        {"SELECT iqmean(x) FROM v WHERE g = 'q'", "i:3"},                   // sqrt(25 / 2) truncated
        {"SELECT isumsq(x) FROM v WHERE g = 'sq'", "i:-9223372036709301616"},
        {"SELECT isumabs(x) FROM v WHERE g = 'abs'", "i:8"},
        {"SELECT kurt(x) FROM v WHERE g = 'k'", "d:-1.36"},
        {"SELECT kurt(x), skew(x), svar(x), pvar(x) FROM v WHERE g = 'one'", "d:-3\tN\tN\tN"},
        {"SELECT pvar(x), svar(x) FROM v WHERE g = 'pair'", "d:1\td:2"},
        {"SELECT hmean(x) FROM v WHERE g = 'h'", "d:2.6666666666666665"},
        {"SELECT round(gmean(x), 12) FROM v WHERE g = 'g'", "d:6"},
        {"SELECT imedian(x), dmedian(CAST(x AS DOUBLE)) FROM v WHERE g = 'med'", "d:2.5\td:2.5"},
        {"SELECT imedian(x) FROM v WHERE g = 'q'", "d:3.5"},
        {"SELECT imedian(x) FROM v WHERE g = 'tie'", "d:4"},
        {"SELECT ispread(x), dcount(x) FROM v WHERE g = 'tie'", "i:6\ti:2"},
        {"SELECT dcount(x), count(x) FROM v WHERE g = 'none'", "N\ti:0"},
        {"SELECT near(1.0, 1.0000000000000002), near(1.0, 1.0000000000000004), near(0.0, -0.0), near(1e300, -1e300)",
         "i:1\ti:0\ti:1\ti:0"},
        // Floored, not truncated: -7 ms is -1 s and 993 ms (times before 1970).
        {"SELECT floor_div(-7, 2), floor_div(7, 2), floor_div(-7000000, 1000000000), floor_div(-2000000000, 1000000000)",
         "i:-4\ti:3\ti:-1\ti:-2"},
        // int64 arithmetic wraps, the smallest int64 is null; a zero divisor
        // gives null, a quotient is truncated.
        {"SELECT iadd(9223372036854775807, 1), iadd(9223372036854775807, 2), imul(3037000500, 3037000500), "
         "ineg(-9223372036854775807), isub(-9223372036854775807, 1)",
         "N\ti:-9223372036854775807\ti:-9223372036709301616\ti:9223372036854775807\tN"},
        {"SELECT idiv(-7, 2), irem(-7, 2), irem(7, -2), idiv(7, 0), irem(7, 0), irem(-9223372036854775807, -1)",
         "i:-3\ti:-1\ti:1\tN\tN\ti:0"},
        // The IEEE remainder: ties to the even quotient, a zero with the
        // dividend's sign; a double zero divisor gives NaN (null).
        {"SELECT drem(7.5e0, 2e0), drem(5e0, 3e0), drem(3e0, 2e0), drem(-4e0, 2e0), drem(4e0, -2e0), "
         "drem(2.5e0, CAST('inf' AS DOUBLE)), drem(CAST('inf' AS DOUBLE), 2e0), drem(1e0, 0e0), drem(-0e0, 0.75e0)",
         "d:-0.5\td:-1\td:-1\td:-0\td:0\td:2.5\tN\tN\td:-0"},
        {"SELECT ddiv(1e0, 0e0), ddiv(-3e0, -0e0), ddiv(3e0, 2e0), tsub(CAST(5 AS HUGEINT), 7), "
         "tsub(CAST(7 AS HUGEINT), 5)",
         "N\tN\td:1.5\ti:0\ti:2"},
        {"SELECT dnan(CAST('inf' AS DOUBLE) - CAST('inf' AS DOUBLE)) > 0, dnan(-0e0), ddiv(CAST('inf' AS DOUBLE), "
         "CAST('inf' AS DOUBLE)) IS NULL",
         "N\td:-0\ti:1"},
        {"SELECT " + reference_double(INFINITY) + ", " + reference_double(-0.0) + ", " + reference_double(0.1),
         "d:Infinity\td:-0\td:0.1"},
        // Calendar steps from the origin, clamped to the month's end.
        {"SELECT CAST(TIMESTAMP '2024-01-31 10:00:00' + to_months(1) AS VARCHAR), "
         "CAST(TIMESTAMP '2024-01-31 10:00:00' + to_months(2) AS VARCHAR), "
         "CAST(TIMESTAMP '2024-02-29 00:00:00' + to_years(1) AS VARCHAR), "
         "CAST(TIMESTAMP '2024-02-29 00:00:00' + to_years(4) AS VARCHAR)",
         "s:323032342d30322d32392031303a30303a3030\ts:323032342d30332d33312031303a30303a3030\t"
         "s:323032352d30322d32382030303a30303a3030\ts:323032382d30322d32392030303a30303a3030"},
    };
    // clang-format on
    std::vector<std::string> sql;
    for (const auto& c : cases) sql.emplace_back(c.rule);
    // The process id keeps test processes running side by side out of each other's files.
    const fs::path dir = fs::path(::testing::TempDir()) / fmt::format("differential_rules_{}", ::getpid());
    fs::create_directories(dir);
    const std::vector<reference_answer> got = run_reference_sql(dir, setup, sql);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].error, "") << cases[i].rule;
        // Compares the raw output lines, so the tags and the printed form of the numbers are
        // tested too, and a second row would fail.
        EXPECT_EQ(got[i].lines(), std::vector<std::string>{cases[i].want}) << cases[i].rule;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace

} // namespace test_differential_reference
