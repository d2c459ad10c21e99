#include "zdr/query_results/operations/json_index.hpp"

#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "zdr/json/json.hpp"

namespace zdr::query {

namespace {

// The text the path selects in one row; throws when the row is not JSON or
// the path leads nowhere.
std::shared_ptr<const buffer> select(const buffer& row, const json_path& path)
{
    const std::string_view text{reinterpret_cast<const char*>(row.data()), row.size()};
    boost::json::value current = boost::json::parse(text);
    for (const auto& step : path) {
        boost::json::value next;
        if (const auto* key = std::get_if<std::string>(&step))
            next = current.as_object().at(*key);
        else
            // Sign-extended: a negative index is out of range.
            next = current.as_array().at(static_cast<std::size_t>(static_cast<std::int64_t>(std::get<1>(step))));
        current = std::move(next);
    }
    return json::to_buffer(current);
}

} // namespace

void apply_json_index(std::shared_ptr<timestamped_column>& out, const std::shared_ptr<timestamped_column>& source,
                      const json_path& path)
{
    auto result = make_timestamped_column(result_type::string);
    auto& target = std::get<buffer_values>(result->values);
    const std::size_t rows = source->size();
    target.reserve(rows);
    // JSON documents are held in string and in blob columns alike.
    if (source->type == result_type::string || source->type == result_type::blob) {
        const auto& rows_in = std::get<buffer_values>(source->values);
        for (std::size_t i = 0; i < rows; ++i) {
            const auto& t = rows_in.timestamps[i];
            const auto& h = rows_in.values[i];
            if (is_null_value(h)) {
                // A null row keeps its empty buffer; a missing handle is
                // written as the null every reader expects.
                target.push_back(t, h ? h : null_storage_value<buffer_handle>());
                continue;
            }
            std::shared_ptr<const buffer> selected;
            try {
                selected = select(*h, path);
            } catch (...) {
                // Any failure of one row, including memory exhaustion while
                // parsing it, gives that row an empty text.
                selected = null_storage_value<buffer_handle>();
            }
            target.push_back(t, std::move(selected));
        }
    } else {
        std::visit(
            [&](const auto& store) {
                for (const auto& t : store.timestamps) target.push_back(t, null_storage_value<buffer_handle>());
            },
            source->values);
    }
    out = std::move(result);
}

} // namespace zdr::query
