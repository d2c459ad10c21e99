#include "zdr/query/executors/import.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/client/push/push_in_flight.hpp"
#include "zdr/files/import_conversion.hpp"
#include "zdr/files/import_read_ahead.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/cluster_operations.hpp"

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
        first_buffered_row_ = (p_.format.format != ast::file_kind::parquet && p_.format.header) ? 2 : 1;
        files::import_error_log log{p_.max_errors, messages_};
        log_ = &log;
        zdr_error_t code = read_and_push(reader, log);
        // The rows still being stored come before whatever stopped the
        // reading after them: their failure is the import's.
        if (const zdr_error_t earlier = settle_in_flight(); is_failure(earlier)) code = earlier;
        log_ = nullptr;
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
            buffers_.push_back(std::move(b));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::size_t m = i;
            for (std::size_t d = 0; d < descriptions_.size(); ++d)
                if (descriptions_[d].name == names[i]) m = d;
            mapping_.push_back(m);
        }
        return zdr_e_ok;
    }

    files::push_values<zdr_timespec_t>& times()
    {
        return std::get<files::push_values<zdr_timespec_t>>(buffers_.front());
    }

    zdr_error_t read_and_push(files::import_reader& reader, files::import_error_log& log)
    {
        // The number of the first row of the next batch.
        std::uint64_t next_row = first_buffered_row_;
        // The next block of a text file is read and split while this one is
        // converted and pushed, which takes about a third off a large file. A
        // Parquet file's row group is decoded in a fraction of that time, and
        // one more of them held would be a large part of the memory.
        files::import_read_ahead ahead{reader, !reader.is_typed()};
        for (;;) {
            files::import_read_ahead::step step = ahead.next();
            if (is_failure(step.code)) {
                messages_.push_back(std::move(step.error));
                return step.code;
            }
            for (const auto& invalid : step.invalid_rows) {
                ++dropped_;
                if (!log.add_invalid_row(invalid.row, invalid.not_enough)) return zdr_e_invalid_argument;
            }
            if (!step.batch) break;
            // Kept from here on, the string and blob views point into it;
            // only give_back lets it go while the reading thread runs.
            const files::record_batch& batch = *batches_.emplace_back(std::move(step.batch));
            if (const zdr_error_t e = convert(batch, next_row - 1, log); is_failure(e)) return e;
            next_row += static_cast<std::uint64_t>(batch.rows);
            if (times().empty()) continue;
            const bool shard_ended = window_.reached(times().back());
            if (shard_ended || times().size() >= import_push_rows) {
                if (const zdr_error_t e = push(next_row, ahead); is_failure(e)) return e;
                window_.pushed();
                first_buffered_row_ = next_row;
            }
        }
        return push(next_row, ahead);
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
            if (const zdr_error_t e = files::convert_import_array(batch.columns[i], buffers_[m], descriptions_[m],
                                                                  row_offset, i, messages_, log);
                is_failure(e))
                return e;
        }
        // A push never carries a column with fewer values than rows: a file
        // that gives a column twice leaves another without values.
        for (std::size_t d = 0; d < buffers_.size(); ++d)
            if (import_buffer_size(buffers_[d]) != times().size())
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

    // The outcome of the rows left in flight by the last push. Until it is
    // known, the rows read after them are read on trust: when it failed,
    // what was found in those rows is forgotten, and the import stops at the
    // first row of the failed push, as it would have before reading on.
    zdr_error_t settle_in_flight()
    {
        if (in_flight_rows_ == 0) return zdr_e_ok;
        const std::uint64_t rows = std::exchange(in_flight_rows_, 0);
        const zdr_error_t code = in_flight_.wait();
        if (!is_failure(code)) {
            stored_ += rows;
            return zdr_e_ok;
        }
        messages_.resize(after_push_.messages);
        log_->roll_back(after_push_.log);
        dropped_ = after_push_.dropped;
        first_buffered_row_ = after_push_.first_row;
        failed_push_rows_ = rows;
        return code;
    }

    // The buffered rows in one push, left in flight while the rows from
    // `next_row` on are read (settle_in_flight); the buffers and the batches
    // they point into are let go once it has sent them (their values are
    // copied).
    zdr_error_t push(std::uint64_t next_row, files::import_read_ahead& ahead)
    {
        if (const zdr_error_t earlier = settle_in_flight(); is_failure(earlier)) return earlier;
        const auto& t = times();
        if (t.empty()) return zdr_e_ok;
        std::vector<zdr_exp_batch_push_column_t> columns;
        for (std::size_t d = 1; d < descriptions_.size(); ++d)
            columns.push_back({descriptions_[d].name.c_str(), static_cast<zdr_column_type_t>(descriptions_[d].type),
                               import_buffer_data(buffers_[d])});
        zdr_exp_batch_push_table_t table{};
        table.name = p_.table.c_str();
        table.data = {t.size(), columns.size(), t.data(), columns.data()};
        table.options = static_cast<zdr_exp_batch_deduplication_mode_t>(p_.deduplication);
        table.creation = zdr_exp_batch_dont_create;
        row_push request{&table, static_cast<zdr_exp_batch_push_mode_t>(p_.push_mode)};
        request.in_flight = &in_flight_;
        const zdr_error_t code = frame_.host.cluster.push_rows(request);
        if (is_failure(code)) {
            failed_push_rows_ = t.size();
            return code;
        }
        if (in_flight_.busy()) {
            in_flight_rows_ = t.size();
            after_push_ = {messages_.size(), log_->mark_before(next_row), dropped_, first_buffered_row_};
        } else {
            stored_ += t.size();
        }
        for (auto& b : buffers_) clear_import_buffer(b);
        ahead.give_back(batches_);
        return zdr_e_ok;
    }

    const import_frame& frame_;
    const prepared_import_table& p_;
    std::vector<std::string>& messages_;
    import_shard_window window_;
    std::vector<import_column> descriptions_;
    std::vector<files::push_column_buffer> buffers_;
    std::vector<std::size_t> mapping_;
    std::vector<files::batch_ptr> batches_;
    std::uint64_t dropped_ = 0;
    std::uint64_t stored_ = 0;
    std::uint64_t first_buffered_row_ = 1;
    std::uint64_t failed_push_rows_ = 0;
    files::import_error_log* log_ = nullptr;
    // The last push's rows while they are stored, and what the import had
    // found when they left.
    client::push_in_flight in_flight_;
    std::uint64_t in_flight_rows_ = 0;
    struct pushed_state {
        std::size_t messages = 0;
        files::import_error_log::mark log;
        std::uint64_t dropped = 0;
        std::uint64_t first_row = 1;
    } after_push_;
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
