// One set of clause grammars serves parses on eight threads at once: each
// thread binds its own error context, and neither records nor labels cross
// between threads.
#include <barrier>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "zdr/query/grammar/select/group_by_parser.hpp"
#include "zdr/query/grammar/select/restrict_to_parser.hpp"

namespace test_clause_threads {

namespace {

using zdr::query::identifier;
using zdr::query::ast::group_by_item;
using zdr::query::ast::restrict_to_clause;
using zdr::query::grammar::error_context;
using zdr::query::grammar::error_context_binding;
using zdr::test::one_line_report;
using zdr::test::run_grammar;

// Runs eight workers that loop over a valid GROUP BY, a valid RESTRICT TO and one of three broken
// texts, all on the same two grammars. The texts carry the thread's number, so a name or report
// that came from another thread shows up as a difference. A worker stops at its first failure and
// writes it down; the main thread checks the notes only after all workers have ended.
TEST(ClauseGrammars, SharedAcrossThreadsWithoutMixing)
{
    constexpr int thread_count = 8;
    constexpr int rounds = 200;
    error_context shared;
    const zdr::query::group_by_parser group_by(&shared);
    const zdr::query::restrict_to_parser restrict_to(&shared);
    std::barrier start(thread_count);
    // Sized before the threads start and written only at the worker's own index, so no lock is
    // needed.
    std::vector<std::string> failures(thread_count);

    const auto worker = [&](int id) {
        error_context local;
        // Made inside the worker, so that the redirection from shared to local belongs to the
        // thread that parses.
        const error_context_binding binding(&shared, &local);
        const std::string n = std::to_string(id);
        // Uses id + 1 to avoid a zero duration: thread 0 groups by 1h (3600 s), thread 7 by 8h
        // (28800 s).
        const std::string valid_group = "GROUP BY " + std::to_string(id + 1) + "h, c" + n;
        const std::vector<group_by_item> expected_group = {
            zdr::time::duration{0, 0, 0, zdr::timespec{3600 * (id + 1), 0}}, identifier("c" + n)};
        const std::string valid_restrict = "RESTRICT TO max(p" + n + ") BY s" + n;
        const restrict_to_clause expected_restrict{
            zdr::kernel::restriction_type::max, identifier("p" + n), {identifier("s" + n)}};
        // Each failure has its own label and column.
        const std::vector<std::pair<std::string, std::pair<std::string, std::size_t>>> invalid = {
            {"GROUP c" + n, {"BY", 6}},
            {"GROUP BY WITH_START(AS c" + n, {"RANGE", 23}},
            {"GROUP BY WITH_START(AS RANGE, 1h c" + n, {"')'", 33}},
        };
        // Holds the workers back until all eight have arrived, so that their parses overlap. The
        // barrier's count must equal the number of threads, or the wait never ends.
        start.arrive_and_wait();
        for (int round = 0; round < rounds; ++round) {
            std::vector<group_by_item> items;
            auto run = run_grammar(group_by, valid_group, items, &local);
            if (!run.matched || items != expected_group || !run.error.empty()) {
                failures[id] = "GROUP BY of thread " + n + " came back wrong: " + run.error;
                return;
            }
            restrict_to_clause clause;
            run = run_grammar(restrict_to, valid_restrict, clause, &local);
            // The label is read from local: it shows that the grammar stored it in this thread's
            // context.
            if (!run.matched || !(clause == expected_restrict) || local.label != "restriction(column_name)") {
                failures[id] = "RESTRICT TO of thread " + n + " came back wrong: " + run.error;
                return;
            }
            // Rounds 0, 1 and 2 take the three broken texts in turn, and round 3 starts over.
            const auto& [text, where] = invalid[static_cast<std::size_t>(round) % invalid.size()];
            items.clear();
            run = run_grammar(group_by, text, items, &local);
            if (run.error != one_line_report(text, where.first, where.second)) {
                failures[id] = "thread " + n + " got: " + run.error;
                return;
            }
        }
    };

    std::vector<std::jthread> threads;
    for (int id = 0; id < thread_count; ++id) threads.emplace_back(worker, id);
    // Destroying a jthread joins it, so this must come before failures and shared are read.
    threads.clear();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
    // Every store went to a thread's own context.
    EXPECT_TRUE(shared.label.empty());
}

} // namespace

} // namespace test_clause_threads
