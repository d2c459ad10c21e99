// Wire forms of time values.
//
//   time point (varint form)   seconds, then nanoseconds, each a signed varint
//   time point (fixed form)    seconds, then nanoseconds, each 8 bytes little-endian
//   time point array           varint64 count, then 16 raw bytes per element
//                              (the fixed form, copied as one block)
//   calendar duration          years, months, days (signed 32-bit), seconds and
//                              nanoseconds (signed 64-bit): five signed varints
#pragma once

#include <cstdint>
#include <span>

#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/result_vector.hpp"
#include "zdr/serialization/span_writer.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr {

[[nodiscard]] inline shared_result_vector<zdr::timespec> make_shared_timespec_vector(result_vector<zdr::timespec>&& v)
{
    return make_shared_result_vector(std::move(v));
}

} // namespace zdr

namespace zdr::serialization {

static_assert(sizeof(zdr::timespec) == 16 && std::is_trivially_copyable_v<zdr::timespec>,
              "time point arrays are copied as raw 16-byte elements");

[[nodiscard]] inline error_code read_timespec(input_span& in, zdr::timespec& out) noexcept
{
    return read_timespec(in, out.tv_sec, out.tv_nsec);
}

template <typename List>
void write_timespec(span_writer<List>& w, const zdr::timespec& t)
{
    write_timespec(w, t.tv_sec, t.tv_nsec);
}

[[nodiscard]] inline error_code read_fixed_timespec(input_span& in, zdr::timespec& out) noexcept
{
    if (in.size < 16) return error::unexpected_eof;
    out.tv_sec = static_cast<std::int64_t>(load_le64(in.data));
    out.tv_nsec = static_cast<std::int64_t>(load_le64(in.data + 8));
    in.consume(16);
    return {};
}

template <typename List>
void write_timespec_array(span_writer<List>& w, std::span<const zdr::timespec> values)
{
    static_assert(std::endian::native == std::endian::little, "raw arrays are copied as they lie in memory");
    write_varint64(w, values.size());
    if (!values.empty()) w.put(values.data(), values.size_bytes());
}

// Each part only while the earlier ones succeeded; the 32-bit parts keep the
// low 32 bits of their varint.
[[nodiscard]] inline error_code read_duration(input_span& in, zdr::time::duration& out) noexcept
{
    std::int64_t v = 0;
    for (std::int32_t* part : {&out.years, &out.months, &out.days}) {
        if (auto ec = read_signed_varint(in, v)) return ec;
        *part = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }
    return read_timespec(in, out.exact);
}

template <typename List>
void write_duration(span_writer<List>& w, const zdr::time::duration& d)
{
    write_signed_varint(w, d.years);
    write_signed_varint(w, d.months);
    write_signed_varint(w, d.days);
    write_timespec(w, d.exact);
}

} // namespace zdr::serialization
