#include "zdr/query/analysis/column_reference_decoding.hpp"

#include <cstdint>
#include <string>

#include "zdr/serialization/containers.hpp"

namespace zdr::query {

namespace column_reference_decoding_detail {

serialization::error_code read_path_step(serialization::input_span& in, json_path_step& step)
{
    return serialization::read_variant(in, step, [](serialization::input_span& body, auto& alternative) {
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, std::string>) {
            return serialization::read_string(body, alternative);
        } else {
            if (body.size < 4) return serialization::error_code{serialization::error::unexpected_eof};
            alternative = static_cast<std::int32_t>(serialization::load_le32(body.data));
            body.consume(4);
            return serialization::error_code{};
        }
    });
}

} // namespace column_reference_decoding_detail

serialization::error_code read_table_named_id(serialization::input_span& in, named_id& out)
{
    std::string name;
    if (auto ec = serialization::read_string(in, name)) return ec;
    out = make_named_id(std::move(name));
    return {};
}

serialization::error_code read_column_reference(serialization::input_span& in, identifier& out)
{
    named_id table;
    if (auto ec = read_table_named_id(in, table)) return ec;
    // An unqualified reference keeps the all-zero identifier.
    out.table_id = table.name.empty() ? zdr::id{} : table.id;
    out.table_name = std::move(table.name);
    if (auto ec = serialization::read_string(in, out.column_name)) return ec;
    out.path.clear();
    if (in.size > 4 && in.data[0] == 0xFF && in.data[1] == 0xFE) {
        in.consume(2);
        return serialization::read_sequence(in, out.path, column_reference_decoding_detail::read_path_step);
    }
    return {};
}

} // namespace zdr::query
