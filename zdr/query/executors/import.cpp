#include "zdr/query/executors/import.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/files/import_conversion.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/sys/error_context.hpp"

namespace zdr::query {

namespace {

using files::import_column;

zdr_error_t import_refusal(std::vector<std::string>& messages, zdr_error_t code, std::string text)
{
    messages.push_back(std::move(text));
    return code;
}

std::size_t import_buffer_size(const files::push_column_buffer& b)
{
    return std::visit([](const auto& v) { return v.size(); }, b);
}

const void* import_buffer_data(const files::push_column_buffer& b)
{
    return std::visit([](const auto& v) -> const void* { return v.data(); }, b);
}

void clear_import_buffer(files::push_column_buffer& b)
{
    std::visit([](auto& v) { v.clear(); }, b); // the capacity stays for the next push
}

// A time point in nanoseconds, wide enough for every pair (the null's too).
__int128 import_nanoseconds(const zdr_timespec_t& t) noexcept
{
    return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Where the buffered rows are cut: at the end of the table's shard that
// holds the last time of the first batch after a push. Once a batch ends
// before the window's start the file is not in time order, and the shards
// tell nothing more: the rows are cut by their number alone.
class import_shard_window {
public:
    explicit import_shard_window(std::uint64_t shard_ms) noexcept
    {
        // A shard size of 0, or one no time reaches the end of, cuts nothing.
        if (shard_ms != 0 && shard_ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            shard_ns_ = static_cast<__int128>(shard_ms) * 1'000'000;
    }

    // Whether the rows buffered up to `last` are to be pushed now.
    bool reached(const zdr_timespec_t& last)
    {
        if (shard_ns_ == 0 || unsorted_) return false;
        const __int128 t = import_nanoseconds(last);
        if (!anchored_) {
            __int128 start = t / shard_ns_ * shard_ns_;
            if (start > t) start -= shard_ns_;
            start_ = start;
            end_ = start + shard_ns_;
            anchored_ = true;
        }
        if (t < start_) {
            unsorted_ = true;
            log::detail::log_message(log::level::warning, "the input file is not sorted, performance may be affected");
            return false;
        }
        if (t < end_) return false;
        start_ = end_;
        end_ += shard_ns_;
        return true;
    }

    // After a push the window is anchored again on the next batch.
    void pushed() noexcept { anchored_ = false; }

private:
    __int128 shard_ns_ = 0;
    __int128 start_ = 0;
    __int128 end_ = 0;
    bool anchored_ = false;
    bool unsorted_ = false;
};

// One push running on a thread of its own while the caller reads on. It
// runs under the caller's call deadline and with the names of its API
// calls, as on the caller's thread; when no thread can be started the push
// runs at once on the caller's.
class push_beside {
public:
    push_beside() = default;
    push_beside(const push_beside&) = delete;
    push_beside& operator=(const push_beside&) = delete;
    ~push_beside()
    {
        if (thread_.joinable()) thread_.join();
    }

    [[nodiscard]] bool busy() const noexcept { return busy_; }

    void start(std::function<zdr_error_t()> push)
    {
        const network::call_deadline_point deadline = network::current_call_deadline();
        const api::error_context_state& context = api::error_context();
        std::vector<std::string_view> names(context.entries.begin(),
                                            context.entries.begin() + static_cast<std::ptrdiff_t>(context.depth));
        code_ = zdr_e_ok;
        failure_ = nullptr;
        busy_ = true;
        try {
            thread_ = std::thread{[this, deadline, names = std::move(names), push] {
                const network::adopted_call_deadline call{deadline};
                std::vector<std::unique_ptr<api::error_context_scope>> scopes;
                try {
                    for (const std::string_view name : names)
                        scopes.push_back(std::make_unique<api::error_context_scope>(name));
                } catch (const std::bad_alloc&) {
                    // The push runs all the same; its log lines lack the names.
                }
                run(push);
                while (!scopes.empty()) scopes.pop_back(); // innermost first
            }};
        } catch (const std::system_error&) {
            run(push);
        }
    }

    // The push's code once it is done; its exception is thrown again here.
    [[nodiscard]] zdr_error_t wait()
    {
        if (thread_.joinable()) thread_.join();
        busy_ = false;
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return code_;
    }

private:
    void run(const std::function<zdr_error_t()>& push) noexcept
    {
        try {
            code_ = push();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::thread thread_;
    bool busy_ = false;
    zdr_error_t code_ = zdr_e_ok;
    std::exception_ptr failure_;
};

// The rows of one push: the column buffers and the batches whose texts the
// string and blob views point into.
struct push_rows_set {
    std::vector<files::push_column_buffer> buffers;
    std::vector<files::batch_ptr> batches;

    void clear()
    {
        for (auto& b : buffers) clear_import_buffer(b);
        batches.clear();
    }
};

class importer {
public:
    explicit importer(const import_frame& frame)
        : frame_{frame}, p_{*frame.prepared}, messages_{frame.result->messages}, window_{p_.columns.shard_size}
    {}

    zdr_error_t run()
    {
        files::import_reader& reader = *p_.reader;
        const auto names = reader.column_names();
        if (names.empty()) return zdr_e_internal_local;
        if (const zdr_error_t e = set_up_columns(names); is_failure(e)) return e;

        // Row numbers count the header line of a text file.
        first_buffered_row_ = (p_.format.format != 2 && p_.format.header) ? 2 : 1;
        files::import_error_log log{p_.max_errors, messages_};
        const zdr_error_t code = read_and_push(reader, log);
        log.report();
        if (is_failure(code)) {
            std::string stop = fmt::format("The import stopped at row {} of '{}': {} rows before it were stored",
                                           first_buffered_row_, p_.path, stored_);
            if (failed_push_rows_ != 0)
                stop += fmt::format("; the push of rows {} to {} failed and may have stored some of them",
                                    first_buffered_row_, first_buffered_row_ + failed_push_rows_ - 1);
            messages_.push_back(stop + ".");
            return code;
        }
        if (dropped_ != 0) messages_.push_back(fmt::format("{} rows of '{}' were left out.", dropped_, p_.path));
        return zdr_e_ok;
    }

private:
    // The push's columns: $timestamp, then the table's columns by name
    // (symbols pushed as strings); each file column mapped by its name, a
    // name the table lacks by its position.
    zdr_error_t set_up_columns(std::span<const std::string> names)
    {
        descriptions_.push_back({"$timestamp", 3});
        for (const auto& [name, info] : p_.columns.columns)
            descriptions_.push_back({name, info.type == 5 ? std::int32_t{4} : std::int32_t{info.type}});
        for (const import_column& d : descriptions_) {
            files::push_column_buffer b;
            if (!files::make_push_column_buffer(d.type, b))
                return import_refusal(messages_, zdr_e_invalid_argument,
                                      fmt::format("Column '{}' has a type IMPORT cannot fill.", d.name));
            filling_.buffers.push_back(b);
            pushing_.buffers.push_back(std::move(b));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::size_t m = i;
            for (std::size_t d = 0; d < descriptions_.size(); ++d)
                if (descriptions_[d].name == names[i]) m = d;
            mapping_.push_back(m);
        }
        return zdr_e_ok;
    }

    std::vector<zdr_timespec_t>& times() { return std::get<std::vector<zdr_timespec_t>>(filling_.buffers.front()); }

    // Every batch read, converted and pushed, the pushes in the file's
    // order. A push runs beside the reading of the rows after it; those rows
    // are pushed once it has succeeded. Whatever fails, the push before
    // comes first, as it does one step after the other: its failure is the
    // import's, and what the rows read meanwhile added to the messages and
    // the log is taken back.
    zdr_error_t read_and_push(files::import_reader& reader, files::import_error_log& log)
    {
        zdr_error_t code = zdr_e_ok;
        try {
            code = read_all(reader, log);
        } catch (...) {
            if (const zdr_error_t pushed = settle(log); is_failure(pushed)) return pushed;
            throw;
        }
        if (const zdr_error_t pushed = settle(log); is_failure(pushed)) return pushed;
        if (is_failure(code)) return code;
        return push_here(filling_);
    }

    // Reads to the end of the file (or the first failure), handing each
    // push's rows over as they are cut; the last rows stay buffered.
    zdr_error_t read_all(files::import_reader& reader, files::import_error_log& log)
    {
        // The number of the first row of the next batch.
        std::uint64_t next_row = first_buffered_row_;
        for (;;) {
            files::batch_ptr batch;
            const zdr_error_t read = reader.read_next(&batch);
            if (is_failure(read)) {
                messages_.push_back(reader.last_error());
                return read;
            }
            for (const auto& invalid : reader.take_invalid_rows()) {
                ++dropped_;
                if (!log.add_invalid_row(invalid.row, invalid.not_enough)) return zdr_e_invalid_argument;
            }
            if (!batch) return zdr_e_ok;
            if (const zdr_error_t e = convert(*batch, next_row - 1, log); is_failure(e)) return e;
            next_row += static_cast<std::uint64_t>(batch->rows);
            filling_.batches.push_back(std::move(batch)); // the string and blob views point into it
            if (times().empty()) continue;
            const bool shard_ended = window_.reached(times().back());
            if (shard_ended || times().size() >= import_push_rows) {
                if (const zdr_error_t e = hand_over(next_row, log); is_failure(e)) return e;
                window_.pushed();
            }
        }
    }

    // One batch into the buffers; `row_offset` is the number of the row
    // before its first.
    zdr_error_t convert(const files::record_batch& batch, std::uint64_t row_offset, files::import_error_log& log)
    {
        const std::size_t before = times().size();
        for (std::size_t i = 0; i < batch.columns.size(); ++i) {
            const std::size_t m = i < mapping_.size() ? mapping_[i] : descriptions_.size();
            if (m >= descriptions_.size())
                return import_refusal(messages_, zdr_e_invalid_argument,
                                      fmt::format("Column {} of '{}' has no column of the table.", i + 1, p_.path));
            if (const zdr_error_t e = files::convert_import_array(batch.columns[i], filling_.buffers[m],
                                                                  descriptions_[m], row_offset, i, messages_, log);
                is_failure(e))
                return e;
        }
        // A push never carries a column with fewer values than rows: a file
        // that gives a column twice leaves another without values.
        for (std::size_t d = 0; d < filling_.buffers.size(); ++d)
            if (import_buffer_size(filling_.buffers[d]) != times().size())
                return import_refusal(
                    messages_, zdr_e_invalid_argument,
                    fmt::format("The file '{}' gives no values for column '{}'.", p_.path, descriptions_[d].name));
        const auto& t = times();
        for (std::size_t k = before; k < t.size(); ++k) {
            constexpr std::int64_t null_part = std::numeric_limits<std::int64_t>::min();
            if (t[k].tv_sec == null_part && t[k].tv_nsec == null_part)
                if (!log.add_problem(1, row_offset + (k - before) + 1, "$timestamp cannot be null"))
                    return zdr_e_invalid_argument;
        }
        return zdr_e_ok;
    }

    // The buffered rows, up to the row before `next_row`, pushed beside the
    // reading of the next ones, once the push before has succeeded.
    zdr_error_t hand_over(std::uint64_t next_row, files::import_error_log& log)
    {
        if (const zdr_error_t e = settle(log); is_failure(e)) return e;
        std::swap(filling_, pushing_);
        pushing_first_row_ = first_buffered_row_;
        pushing_rows_ = rows_of(pushing_);
        first_buffered_row_ = next_row;
        messages_mark_ = messages_.size();
        log_mark_ = log.mark_before(next_row);
        beside_.start([this] { return push(pushing_); });
        return zdr_e_ok;
    }

    // The push running beside, once it is done: its rows stored, or its
    // failure the import's, with the messages and the log as they stood
    // when it began.
    zdr_error_t settle(files::import_error_log& log)
    {
        if (!beside_.busy()) return zdr_e_ok;
        zdr_error_t code = zdr_e_ok;
        try {
            code = beside_.wait();
        } catch (...) {
            take_back(log);
            throw;
        }
        if (is_failure(code)) {
            take_back(log);
            return code;
        }
        stored_ += pushing_rows_;
        pushing_.clear();
        return zdr_e_ok;
    }

    // The import as it stood when the failed push began.
    void take_back(files::import_error_log& log)
    {
        if (messages_.size() > messages_mark_) messages_.resize(messages_mark_);
        log.roll_back(log_mark_);
        first_buffered_row_ = pushing_first_row_;
        failed_push_rows_ = pushing_rows_;
    }

    // The last rows, pushed on this thread.
    zdr_error_t push_here(push_rows_set& rows)
    {
        const std::uint64_t count = rows_of(rows);
        const zdr_error_t code = push(rows);
        if (is_failure(code)) {
            failed_push_rows_ = count;
            return code;
        }
        stored_ += count;
        rows.clear();
        return zdr_e_ok;
    }

    static std::uint64_t rows_of(const push_rows_set& rows) { return import_buffer_size(rows.buffers.front()); }

    // The rows of `rows` in one push. Runs beside the reading: it reads the
    // set and the import's fixed settings only.
    zdr_error_t push(const push_rows_set& rows) const
    {
        const auto& t = std::get<std::vector<zdr_timespec_t>>(rows.buffers.front());
        if (t.empty()) return zdr_e_ok;
        std::vector<zdr_exp_batch_push_column_t> columns;
        for (std::size_t d = 1; d < descriptions_.size(); ++d)
            columns.push_back({descriptions_[d].name.c_str(), static_cast<zdr_column_type_t>(descriptions_[d].type),
                               import_buffer_data(rows.buffers[d])});
        zdr_exp_batch_push_table_t table{};
        table.name = p_.table.c_str();
        table.data = {t.size(), columns.size(), t.data(), columns.data()};
        table.options = static_cast<zdr_exp_batch_deduplication_mode_t>(p_.deduplication);
        table.creation = zdr_exp_batch_dont_create;
        return frame_.host.cluster.push_rows(row_push{&table, static_cast<zdr_exp_batch_push_mode_t>(p_.push_mode)});
    }

    const import_frame& frame_;
    const prepared_import_table& p_;
    std::vector<std::string>& messages_;
    import_shard_window window_;
    std::vector<import_column> descriptions_;
    std::vector<std::size_t> mapping_;
    push_rows_set filling_; // the rows being read
    push_rows_set pushing_; // the rows of the push beside
    std::uint64_t pushing_first_row_ = 0;
    std::uint64_t pushing_rows_ = 0;
    std::size_t messages_mark_ = 0;
    files::import_error_log::mark log_mark_;
    std::uint64_t dropped_ = 0;
    std::uint64_t stored_ = 0;
    std::uint64_t first_buffered_row_ = 1;
    std::uint64_t failed_push_rows_ = 0;
    // Last: destroyed first, so that a push still running ends before the
    // rows it reads go.
    push_beside beside_;
};

} // namespace

zdr_error_t execute_import_table(const import_frame& frame)
{
    if (frame.prepared == nullptr || frame.result == nullptr || !frame.prepared->reader) return zdr_e_invalid_argument;
    if (frame.prepared->push_mode != zdr_exp_batch_push_fast && frame.prepared->push_mode != zdr_exp_batch_push_async)
        return zdr_e_invalid_argument;
    return importer{frame}.run();
}

} // namespace zdr::query
