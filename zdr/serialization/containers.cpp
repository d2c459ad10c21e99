#include "zdr/serialization/containers.hpp"

#include "zdr/log/log.hpp"

namespace zdr::serialization {

error_code detail::undefined_variant_index(unsigned index) noexcept
{
    zdr::log::detail::log_message(zdr::log::level::error, "cannot deserialize variant: index {} is undefined", index);
    return error::inconsistent_result;
}

error_code read_buffer_copy(input_span& in, buffer& out)
{
    byte_span s;
    if (auto ec = read_span(in, s)) return ec;
    out.resize(s.size());
    if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
    return {};
}

error_code read_nullable_byte_vector(input_span& in, std::shared_ptr<std::vector<std::uint8_t>>& out)
{
    bool is_null = false;
    if (auto ec = read_presence_flag(in, is_null)) return ec;
    if (is_null) {
        out.reset();
        return {};
    }
    byte_span s;
    if (auto ec = read_span(in, s)) return ec;
    out = std::make_shared<std::vector<std::uint8_t>>(s.begin(), s.end());
    return {};
}

error_code read_optional_shared_buffer(input_span& in, std::shared_ptr<buffer>& out)
{
    bool present = false;
    if (auto ec = read_presence_flag(in, present)) return ec;
    if (!present) {
        out.reset();
        return {};
    }
    out = make_shared_buffer();
    return read_buffer_copy(in, *out);
}

} // namespace zdr::serialization
