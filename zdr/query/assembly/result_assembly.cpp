/*
 * Turns the groups of an executed statement into one table, or into a message when there are no
 * columns to show. The names come first, because the column count sizes each block; then each
 * group loses its hidden records and is appended as rows. Sorting, cutting and the message follow
 * on the filled table, which only then moves to the caller's result. Names, select list and groups
 * close the gaps of hidden items in the same way, so their positions stay aligned.
 */
#include "zdr/query/assembly/result_assembly.hpp"

#include <algorithm>
#include <set>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

// The largest value, so that records without a position sort behind the others.
constexpr std::uint64_t no_position = ~std::uint64_t{0};

std::uint64_t position_of(const client_function& f) noexcept { return f.output_position.value_or(no_position); }

// Sorts the group by output position (records without one last), drops its
// hidden records and moves the later positions down over them.
void drop_hidden_records(std::vector<output_column>& group)
{
    // The sort must precede the shift, since `hidden` counts only the records passed so far:
    // positions 0, 1 (hidden) and 2 become 0 and 1.
    std::stable_sort(group.begin(), group.end(), [](const output_column& a, const output_column& b) {
        return position_of(a.function) < position_of(b.function);
    });
    std::uint64_t hidden = 0;
    auto kept = group.begin();
    for (auto it = group.begin(); it != group.end(); ++it) {
        if (it->function.hidden) {
            ++hidden;
            continue;
        }
        if (it->function.output_position) *it->function.output_position -= hidden;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    group.erase(kept, group.end());
}

} // namespace

void append_group_rows(query_result& result, const std::vector<output_column>& group, const cell_job_runner* run_jobs)
{
    // Any record with values can give the row count, as the loop below requires the others to
    // agree with it. A group without values adds no rows.
    const auto first =
        std::find_if(group.begin(), group.end(), [](const output_column& record) { return record.column != nullptr; });
    if (first == group.end()) return;
    const std::size_t rows = column_values_size(*first->column);
    for (const output_column& record : group) {
        if (record.column && column_values_size(*record.column) != rows)
            throw api_exception(zdr_e_internal_local, "result columns of one group differ in row count ({} and {})",
                                rows, column_values_size(*record.column));
    }
    const std::size_t columns = result.column_count();
    zdr_query_cell_t* cells = result.append_block(rows * columns);
    std::vector<const timestamped_column*> sources(columns, nullptr);
    for (std::size_t i = 0; i < columns; ++i) {
        const auto source = std::find_if(group.begin(), group.end(), [i](const output_column& record) {
            // An empty position never equals i, and the first match wins. A position without a
            // source stays null, and its cells read as none.
            return record.column && record.function.output_position == i;
        });
        if (source != group.end()) sources[i] = source->column.get();
    }
    fill_result_columns(cells, sources, rows, result.payloads, run_jobs);
    const std::size_t before = result.row_count();
    // Growing the vector before the runs start lets each run fill its own slots without the
    // storage moving under another.
    result.rows.resize(before + rows);
    // The row pointers of a large group are written beside each other too.
    constexpr std::size_t run_rows = std::size_t{1} << 20;
    // Rounded up: 2,500,000 rows make 3 runs, the last of 402,848 rows.
    const std::size_t runs = (rows + run_rows - 1) / run_rows;
    const auto point_run = [&](std::size_t r) {
        const std::size_t begin = r * run_rows;
        const std::size_t count = std::min(run_rows, rows - begin);
        result.point_rows(before + begin, count, cells + begin * columns, columns);
    };
    if (run_jobs != nullptr && runs > 1)
        (*run_jobs)(runs, point_run);
    else
        for (std::size_t r = 0; r < runs; ++r) point_run(r);
}

namespace {

// Removes the hidden entries of the select list (later positions move down
// over them) and names the result's columns without them.
void assign_visible_column_names(query_result& out, analysis_context& analysis)
{
    // A copy, so the analysis keeps its names, hidden ones included, while its select list is
    // changed.
    std::vector<std::string> names = analysis.column_names;

    std::set<std::uint64_t> hidden_positions;
    std::uint64_t hidden = 0;
    for (auto it = analysis.select_list.begin(); it != analysis.select_list.end();) {
        if (it->hidden) {
            // Recorded unshifted, because the names are still indexed by the old positions.
            if (it->output_position) hidden_positions.insert(*it->output_position);
            ++hidden;
            it = analysis.select_list.erase(it);
            continue;
        }
        if (it->output_position) *it->output_position -= hidden;
        ++it;
    }
    // From the back, so that earlier positions stay where they are.
    for (auto it = hidden_positions.rbegin(); it != hidden_positions.rend(); ++it) {
        if (*it < names.size()) names.erase(names.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    out.assign_column_names(std::move(names));
}

// Ordering, OFFSET and LIMIT, the first column's name for SHOW TABLES, the
// message and the point count; then `out` takes the table.
void finish_result_table(query_result& out, const statement_context& statement, query_result& result)
{
    // The order must be settled before the cut, as OFFSET and LIMIT count rows of the sorted
    // table.
    sort_rows(result, statement.order_keys);
    apply_offset_limit(result, statement.offset, statement.limit);
    if (statement.kind == statement_kind::show_tables && !result.column_names.empty())
        result.column_names.front() = "$table";
    result.message = join_messages(statement.messages);
    result.message.shrink_to_fit();
    result.point_count = statement.point_count;
    out = std::move(result);
}

} // namespace

void build_result_table(query_result& out, analysis_context& analysis, result_map& groups,
                        const cell_job_runner* run_jobs)
{
    assign_visible_column_names(out, analysis);
    for (auto& [key, group] : groups) {
        drop_hidden_records(group);
        append_group_rows(out, group, run_jobs);
    }
}

void apply_offset_limit(query_result& result, std::uint64_t offset, std::uint64_t limit)
{
    const std::uint64_t rows = result.row_count();
    if (limit == 0) limit = rows;
    if (offset == 0 && limit >= rows) return;
    // With 12 rows, offset 5 and limit 10, `first` is 5 and `kept` is min(10, 7) = 7. An offset
    // past the end is clamped to the row count, so the subtraction cannot wrap and no row is kept.
    const std::uint64_t first = std::min(offset, rows);
    const std::size_t kept = static_cast<std::size_t>(std::min(limit, rows - first));
    const std::size_t columns = result.column_count();

    cell_block block = make_cell_block(kept * columns);
    payload_pool pool;
    row_pointers rows_kept;
    rows_kept.reserve(kept);
    for (std::size_t row = 0; row < kept; ++row) {
        zdr_query_cell_t* target = block.cells.get() + row * columns;
        const zdr_query_cell_t* source = result.rows[static_cast<std::size_t>(first) + row];
        for (std::size_t column = 0; column < columns; ++column) {
            target[column] = source[column];
            // The copied cell still refers to its old payload; interning moves it to the new pool,
            // which has to happen before the old pool is replaced below.
            pool.intern_cell(target[column]);
        }
        rows_kept.push_back(target);
    }

    result.blocks.clear();
    result.blocks.push_back(std::move(block));
    // These pointers aim into the new block's cells and replace the ones into the blocks just
    // cleared.
    result.rows = std::move(rows_kept);
    result.payloads = std::move(pool);
}

void assemble_statement_result(query_result& out, analysis_context& analysis, const statement_context& statement,
                               result_map& groups, const cell_job_runner* run_jobs)
{
    // A pivoting statement goes on to the table even without column names.
    if (analysis.column_names.empty() && !analysis.pivot) {
        out = make_message_result(join_messages(statement.messages));
        return;
    }
    query_result result;
    build_result_table(result, analysis, groups, run_jobs);
    finish_result_table(out, statement, result);
}

void assemble_statement_rows(query_result& out, analysis_context& analysis, const statement_context& statement,
                             query_result&& rows)
{
    // The cells are already written, so only names are set here; a hidden entry would lose its
    // name but not its cells.
    query_result result = std::move(rows);
    assign_visible_column_names(result, analysis);
    finish_result_table(out, statement, result);
}

} // namespace zdr::query
