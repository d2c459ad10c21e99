#include "zdr/query/executors/import.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/files/csv_reader.hpp"
#include "zdr/files/import_conversion.hpp"
#include "zdr/files/parquet_import_reader.hpp"
#include "zdr/query/cluster_operations.hpp"

namespace zdr::query {

namespace {

using files::import_column;

zdr_error_t refuse(std::vector<std::string>& messages, zdr_error_t code, std::string text)
{
    messages.push_back(std::move(text));
    return code;
}

zdr_error_t check_import_header(std::span<const std::string> names, const described_table& table,
                                std::vector<std::string>& messages)
{
    if (std::find(names.begin(), names.end(), "$timestamp") == names.end())
        return refuse(messages, zdr_e_invalid_argument, "Could not find column '$timestamp'.");
    for (const std::string& name : names) {
        if (!name.empty() && name.front() == '$') continue;
        const bool declared = std::any_of(table.columns.begin(), table.columns.end(),
                                          [&name](const described_column& c) { return c.name == name; });
        if (!declared) return refuse(messages, zdr_e_invalid_argument, fmt::format("Could not find column '{}'.", name));
    }
    if (names.size() != table.columns.size() + 1)
        return refuse(messages, zdr_e_invalid_argument,
                      fmt::format("Column count does not match: expected {}, got {}.", table.columns.size() + 1,
                                  names.size()));
    return zdr_e_ok;
}

std::size_t buffer_size(const files::push_column_buffer& b)
{
    return std::visit([](const auto& v) { return v.size(); }, b);
}

const void* buffer_data(const files::push_column_buffer& b)
{
    return std::visit([](const auto& v) -> const void* { return v.data(); }, b);
}

class importer {
public:
    explicit importer(const import_frame& frame) : frame_{frame}, p_{*frame.prepared}, messages_{frame.result->messages}
    {}

    zdr_error_t run()
    {
        if (const zdr_error_t e = frame_.host.cluster.describe_table(make_entry_id(p_.table), table_); is_failure(e)) return e;
        // A general table (neither bit 0 nor bit 1 of its kind) keeps no row
        // times: refused without a message, before the file is opened.
        if ((table_.kind & 3u) == 0) return zdr_e_not_implemented;
        if (const zdr_error_t e = open_reader(); is_failure(e)) return e;
        const auto names = reader_->column_names();
        if (names.empty()) return zdr_e_internal_local;
        const bool header = p_.format.format == 2 || p_.format.header;
        if (header)
            if (const zdr_error_t e = check_import_header(names, table_, messages_); is_failure(e)) return e;
        if (const zdr_error_t e = set_up_columns(names); is_failure(e)) return e;

        files::import_error_log log{p_.max_errors, messages_};
        const zdr_error_t read = read_all(log);
        const std::uint64_t dropped = dropped_;
        log.report();
        if (is_failure(read)) return read;
        if (dropped != 0)
            messages_.push_back(fmt::format("{} rows of '{}' were left out.", dropped, p_.path));
        return push();
    }

private:
    zdr_error_t open_reader()
    {
        zdr_error_t code = zdr_e_ok;
        if (p_.format.format == 2) {
            auto r = std::make_unique<files::parquet_import_reader>();
            code = r->open(p_.path);
            reader_ = std::move(r);
        } else {
            std::vector<std::pair<std::string, std::uint64_t>> by_index;
            for (const auto& c : table_.columns) by_index.emplace_back(c.name, c.index);
            auto r = std::make_unique<files::csv_reader>();
            code = r->open(p_.path, p_.format.delimiter, p_.format.quote, p_.format.header, by_index);
            reader_ = std::move(r);
        }
        if (is_failure(code)) {
            messages_.push_back(fmt::format("Failed to initialize file reader for '{}'.", p_.path));
            if (!reader_->last_error().empty()) messages_.push_back(reader_->last_error());
        }
        return code;
    }

    // The push's columns: $timestamp, then the table's columns by name
    // (symbols pushed as strings); each file column mapped by its name, a
    // name the table lacks by its position.
    zdr_error_t set_up_columns(std::span<const std::string> names)
    {
        descriptions_.push_back({"$timestamp", 3});
        std::vector<described_column> sorted = table_.columns;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& c : sorted) descriptions_.push_back({c.name, c.type == 5 ? 4 : c.type});
        for (const import_column& d : descriptions_) {
            files::push_column_buffer b;
            if (!files::make_push_column_buffer(d.type, b))
                return refuse(messages_, zdr_e_invalid_argument,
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

    zdr_error_t read_all(files::import_error_log& log)
    {
        std::uint64_t row_offset = (p_.format.format != 2 && p_.format.header) ? 1 : 0;
        auto& times = std::get<std::vector<zdr_timespec_t>>(buffers_.front());
        for (;;) {
            files::batch_ptr batch;
            const zdr_error_t read = reader_->read_next(&batch);
            if (is_failure(read)) {
                messages_.push_back(reader_->last_error());
                return read;
            }
            for (const auto& invalid : reader_->take_invalid_rows()) {
                ++dropped_;
                if (!log.add_invalid_row(invalid.row, invalid.not_enough)) return zdr_e_invalid_argument;
            }
            if (!batch) return zdr_e_ok;
            const std::size_t before = times.size();
            for (std::size_t i = 0; i < batch->columns.size(); ++i) {
                const std::size_t m = i < mapping_.size() ? mapping_[i] : descriptions_.size();
                if (m >= descriptions_.size())
                    return refuse(messages_, zdr_e_invalid_argument,
                                  fmt::format("Column {} of '{}' has no column of the table.", i + 1, p_.path));
                if (const zdr_error_t e = files::convert_import_array(batch->columns[i], buffers_[m], descriptions_[m],
                                                                      row_offset, i, messages_, log);
                    is_failure(e))
                    return e;
            }
            // A push never carries a column with fewer values than rows: a
            // file that gives a column twice leaves another without values.
            for (std::size_t d = 0; d < buffers_.size(); ++d)
                if (buffer_size(buffers_[d]) != times.size())
                    return refuse(messages_, zdr_e_invalid_argument,
                                  fmt::format("The file '{}' gives no values for column '{}'.", p_.path,
                                              descriptions_[d].name));
            for (std::size_t k = before; k < times.size(); ++k) {
                constexpr std::int64_t null_part = std::numeric_limits<std::int64_t>::min();
                if (times[k].tv_sec == null_part && times[k].tv_nsec == null_part)
                    if (!log.add_problem(1, row_offset + (k - before) + 1, "$timestamp cannot be null"))
                        return zdr_e_invalid_argument;
            }
            row_offset += static_cast<std::uint64_t>(batch->rows);
            batches_.push_back(std::move(batch)); // the string and blob views point into it
        }
    }

    zdr_error_t push()
    {
        const auto& times = std::get<std::vector<zdr_timespec_t>>(buffers_.front());
        if (times.empty()) return zdr_e_ok;
        std::vector<zdr_exp_batch_push_column_t> columns;
        for (std::size_t d = 1; d < descriptions_.size(); ++d)
            columns.push_back({descriptions_[d].name.c_str(), static_cast<zdr_column_type_t>(descriptions_[d].type),
                               buffer_data(buffers_[d])});
        zdr_exp_batch_push_table_t t{};
        t.name = p_.table.c_str();
        t.data = {times.size(), columns.size(), times.data(), columns.data()};
        t.options = static_cast<zdr_exp_batch_deduplication_mode_t>(p_.deduplication);
        t.creation = zdr_exp_batch_dont_create;
        return frame_.host.cluster.push_rows(row_push{&t, static_cast<zdr_exp_batch_push_mode_t>(p_.push_mode)});
    }

    const import_frame& frame_;
    const prepared_import_table& p_;
    std::vector<std::string>& messages_;
    described_table table_;
    std::unique_ptr<files::import_reader> reader_;
    std::vector<import_column> descriptions_;
    std::vector<files::push_column_buffer> buffers_;
    std::vector<std::size_t> mapping_;
    std::vector<files::batch_ptr> batches_;
    std::uint64_t dropped_ = 0;
};

} // namespace

zdr_error_t execute_import_table(const import_frame& frame)
{
    if (frame.prepared == nullptr || frame.result == nullptr) return zdr_e_invalid_argument;
    if (frame.prepared->push_mode != zdr_exp_batch_push_fast && frame.prepared->push_mode != zdr_exp_batch_push_async)
        return zdr_e_invalid_argument;
    return importer{frame}.run();
}

} // namespace zdr::query
