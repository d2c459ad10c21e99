// Helpers of the wire tests: hex byte strings and encoding into bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/hex_bytes.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::test {

// Joins the spans of a gather list.
template <typename List>
bytes joined(const List& list)
{
    bytes out;
    for (const serialization::byte_span& s : list) out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Runs `fn(writer)` over a growable list and a scratch of `scratch_size`
// bytes and returns the bytes written.
template <typename Fn>
bytes encode(Fn&& fn, std::size_t scratch_size = 256)
{
    zdr::buffer scratch(scratch_size);
    serialization::scratch_space space{scratch};
    serialization::gather_list list;
    serialization::span_writer w{list, space};
    fn(w);
    return joined(list);
}

inline serialization::input_span span_of(const bytes& b) { return {b.data(), b.size()}; }

} // namespace zdr::test
