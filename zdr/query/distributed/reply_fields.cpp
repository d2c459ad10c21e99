#include "zdr/query/distributed/reply_fields.hpp"

#include "zdr/aggregation/merge/packed_values.hpp"
#include "zdr/log/log.hpp"

namespace zdr::query::reply_fields {

[[nodiscard]] error_code read_text(input_span& in, std::string& out)
{
    ser::byte_span bytes;
    if (auto ec = ser::read_span(in, bytes)) return ec;
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
}

[[nodiscard]] error_code read_u32(input_span& in, std::uint32_t& out)
{
    if (in.size < 4) return ser::error::unexpected_eof;
    out = static_cast<std::uint32_t>(in.data[0]) | static_cast<std::uint32_t>(in.data[1]) << 8 |
          static_cast<std::uint32_t>(in.data[2]) << 16 | static_cast<std::uint32_t>(in.data[3]) << 24;
    in.consume(4);
    return {};
}

namespace {

[[nodiscard]] error_code read_path(input_span& in, json_path& path)
{
    // The marker opens a path only with room for it and a count after it.
    if (in.size < 5 || in.data[0] != 0xFF || in.data[1] != 0xFE) return {};
    in.consume(2);
    std::uint64_t steps = 0;
    if (auto ec = client::read_bounded_count(in, steps)) return ec;
    path.reserve(static_cast<std::size_t>(steps));
    for (std::uint64_t i = 0; i < steps; ++i) {
        std::uint8_t kind = 0;
        if (auto ec = ser::read_byte(in, kind)) return ec;
        if (kind == 0) {
            std::string key;
            if (auto ec = read_text(in, key)) return ec;
            path.emplace_back(std::move(key));
        } else if (kind == 1) {
            std::uint32_t index = 0;
            if (auto ec = read_u32(in, index)) return ec;
            path.emplace_back(static_cast<std::int32_t>(index));
        } else {
            return ser::detail::undefined_variant_index(kind);
        }
    }
    return {};
}

// A native function parameter: a kind byte, then the value of that kind.
enum class parameter_kind : std::uint8_t {
    integer = 0,           // a varint
    calendar_interval = 1, // see skip_calendar_interval
    text = 2,              // a string: varint length, bytes
};

// A calendar interval: three 32-bit varints, then two 64-bit varints.
[[nodiscard]] error_code skip_calendar_interval(input_span& in)
{
    std::uint32_t w = 0;
    std::uint64_t v = 0;
    for (int k = 0; k < 3; ++k)
        if (auto ec = ser::read_varint32(in, w)) return ec;
    for (int k = 0; k < 2; ++k)
        if (auto ec = ser::read_varint64(in, v)) return ec;
    return {};
}

[[nodiscard]] error_code skip_parameters(input_span& in)
{
    std::uint64_t n = 0;
    if (auto ec = client::read_bounded_count(in, n)) return ec;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t kind = 0;
        if (auto ec = ser::read_byte(in, kind)) return ec;
        std::uint64_t v = 0;
        std::string text;
        switch (static_cast<parameter_kind>(kind)) {
        case parameter_kind::integer:
            if (auto ec = ser::read_varint64(in, v)) return ec;
            break;
        case parameter_kind::calendar_interval:
            if (auto ec = skip_calendar_interval(in)) return ec;
            break;
        case parameter_kind::text:
            if (auto ec = read_text(in, text)) return ec;
            break;
        default: return ser::detail::undefined_variant_index(kind);
        }
    }
    if (n != 0) {
        log::detail::log_message(log::level::error,
                                 "cannot deserialize the native function: expected no parameters got {}", n);
        return ser::error::inconsistent_result;
    }
    return {};
}

} // namespace

[[nodiscard]] error_code read_key(input_span& in, aggregated_column_key& key)
{
    std::uint8_t code = 0;
    if (auto ec = ser::read_byte(in, code)) return ec;
    key.aggregation = static_cast<zdr::aggregation_type>(code);
    std::string table;
    std::string column;
    if (auto ec = read_text(in, table)) return ec;
    if (auto ec = read_text(in, column)) return ec;
    key.column = table.empty() ? identifier{std::move(column)} : identifier{std::move(table), std::move(column)};
    if (auto ec = read_path(in, key.column.path)) return ec;
    return skip_parameters(in);
}

[[nodiscard]] error_code check_packed(input_span& in, const std::uint8_t*& record, std::uint32_t& total)
{
    record = nullptr;
    total = 0;
    if (in.size < 4) return ser::error::unexpected_eof;
    const input_span record_start = in;
    if (auto ec = read_u32(in, total)) return ec;
    if (total == 0) return {};
    if (total > record_start.size) return ser::error::unexpected_eof;
    if (total < 5) return ser::error::unexpected_byte;
    input_span body{record_start.data + 4, total - 4u};
    in = input_span{record_start.data + total, record_start.size - total};
    const std::uint8_t count = body.data[0];
    body.consume(1);
    if (count == 0) return {};
    const std::uint8_t* at = body.data;
    const std::uint8_t* const end = body.data + body.size;
    packed_tag tag = packed_tag::none;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    for (std::uint8_t i = 0; i < count; ++i)
        if (!next_packed_element(at, end, tag, payload, size)) return ser::error::unexpected_byte;
    body.consume(static_cast<std::size_t>(at - body.data));
    if (body.size != 0) return ser::error::unexpected_byte;
    record = record_start.data;
    return {};
}

[[nodiscard]] error_code read_packed(input_span& in, packed_bytes& out)
{
    const std::uint8_t* record = nullptr;
    std::uint32_t total = 0;
    if (auto ec = check_packed(in, record, total)) return ec;
    if (record != nullptr) out.bytes.assign(reinterpret_cast<const char*>(record), total);
    return {};
}

[[nodiscard]] const std::uint8_t* kept_key(std::deque<std::string>& storage, const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return nullptr;
    storage.emplace_back(reinterpret_cast<const char*>(data), size);
    return reinterpret_cast<const std::uint8_t*>(storage.back().data());
}

} // namespace zdr::query::reply_fields
