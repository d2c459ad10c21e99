/*
 * Wraps a bulk reader of the handle as a stream of batches. Opening copies the ranges and creates
 * the reader; each fetch then gives back the previous content before asking for the next, so at
 * most one content is held at a time.
 */
#include "zdr/query/distributed/bulk_stream.hpp"

#include <utility>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/query/distributed/bulk_reader.hpp"

namespace zdr::query {

namespace {

// A bulk reader of the handle, released through the handle's objects
// tracker with its last content when the stream ends.
class client_bulk_stream final : public bulk_read_stream {
public:
    client_bulk_stream(client::handle& h, std::vector<client::time_range> ranges) noexcept
        : handle_{h}, ranges_{std::move(ranges)}
    {}
    ~client_bulk_stream() override
    {
        // The content goes before the reader that produced it.
        release_content();
        if (reader_ != nullptr) handle_.tracker().untrack(reader_);
    }
    client_bulk_stream(const client_bulk_stream&) = delete;
    client_bulk_stream& operator=(const client_bulk_stream&) = delete;

    zdr_error_t open(const bulk_read_request& request)
    {
        // These pointers borrow from the request's strings, and the table below borrows the ranges
        // from the member.
        std::vector<const char*> names;
        names.reserve(request.columns.size());
        for (const std::string& c : request.columns) names.push_back(c.c_str());
        const query::bulk_read_table table{request.table.c_str(), ranges_.empty() ? nullptr : ranges_.data(),
                                           ranges_.size()};
        // The stream is read to its end: each round is asked while the
        // caller works on the rows before it.
        return query::bulk_reader_create(handle_, names, std::span{&table, 1}, &reader_, /*read_ahead=*/true);
    }

    zdr_error_t next(std::uint64_t max_rows, bulk_batch& out) override
    {
        // The last batch's columns point into this content, so a batch is valid only until the
        // next call or the stream's end.
        release_content();
        out = bulk_batch{};
        const zdr_error_t code = query::bulk_reader_fetch(reader_, &content_, max_rows);
        // A failure or the end of the rows leaves the batch empty, even if a content came back;
        // that content stays held and is released later.
        if (content_ != nullptr && !is_failure(code) && code != zdr_e_iterator_end) {
            out.row_count = content_->row_count;
            out.column_count = content_->column_count;
            out.columns = content_->columns;
        }
        return code;
    }

private:
    void release_content() noexcept
    {
        if (content_ != nullptr) handle_.tracker().untrack(content_);
        content_ = nullptr;
    }

    // Held by reference, so the handle must outlive the stream, whose destructor still uses its
    // tracker.
    client::handle& handle_;
    std::vector<client::time_range> ranges_;
    query::bulk_reader* reader_ = nullptr;
    query::bulk_reader_content* content_ = nullptr;
};

} // namespace

zdr_error_t open_bulk_stream(client::handle& h, const bulk_read_request& request,
                             std::unique_ptr<bulk_read_stream>& out)
{
    out.reset();
    std::vector<client::time_range> ranges;
    ranges.reserve(request.ranges.size());
    for (const zdr_time_range_t& r : request.ranges) ranges.emplace_back(r.begin, r.end);
    auto stream = std::make_unique<client_bulk_stream>(h, std::move(ranges));
    const zdr_error_t code = stream->open(request);
    // On failure the local stream is destroyed here, releasing whatever open left in it.
    if (!is_failure(code)) out = std::move(stream);
    return code;
}

} // namespace zdr::query
