// Fuzz target of the decoders behind the cluster's real replies: chord
// messages with batched carrier replies (and the per-entry decoding of those
// replies), table descriptions, the typed range replies of column reads, the
// sorted value lists and entry counts, string (symbol) column pieces and
// symbol code texts, partial aggregation results, and entry lists. The first
// input byte picks the decoder, the rest is its input.
//
// Besides "no crash, no leak, no undefined behaviour", every decoder must
// stay within its input: a span never grows, whatever the decoder returned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/chord/wire.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/serialization/string_pieces.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace {

using namespace zdr;
using serialization::input_span;

void check(bool condition)
{
    if (!condition) std::abort();
}

// Every kind a batched entry can have, so that each reply decoder is reached.
constexpr std::int32_t entry_kinds = 48;

void fuzz_carrier_replies(input_span in)
{
    if (in.size == 0) return;
    const std::size_t entry_count = 1 + in.data[0] % 8;
    std::vector<client::batch_entry> entries(entry_count);
    for (std::size_t i = 0; i < entry_count; ++i)
        entries[i].kind = static_cast<std::int32_t>((in.size > i + 1 ? in.data[i + 1] : i) % entry_kinds);
    in.consume(1);
    const std::size_t before = in.size;
    chord::chord_message message;
    const auto ec = chord::read_chord_message(in, message);
    check(in.size <= before);
    if (ec) return;
    const auto* replies = std::get_if<chord::carrier_replies>(&message);
    if (replies == nullptr) return;
    util::objects_tracker tracker;
    client::batch_decoder_context context;
    context.tracker = &tracker;
    context.entries = entries.data();
    context.count = entries.size();
    std::vector<chord::chord_carrier_request> requests(replies->size());
    (void)client::decode_carrier_replies(context, *replies, requests);
}

void fuzz_table_description(input_span in)
{
    client::table_description d;
    try {
        (void)client::read_table_description(in, d);
    } catch (const std::runtime_error&) {
        // A layout-0 symbol column is refused by a throw, as the client's caller expects.
    }
}

void fuzz_range_reply(input_span in)
{
    const std::size_t before = in.size;
    query::range_reply reply;
    (void)query::read_range_reply(in, reply);
    check(in.size <= before);
}

void fuzz_value_lists(input_span in)
{
    input_span values = in;
    std::vector<std::int64_t> list;
    (void)query::read_signed_value_list(values, list);
    check(values.size <= in.size);
    input_span counts = in;
    query::entry_count_map map;
    (void)query::read_entry_count_map(counts, map);
    check(counts.size <= in.size);
}

void fuzz_symbols(input_span in)
{
    input_span pieces = in;
    serialization::string_column_piece piece;
    (void)serialization::read_string_column_piece(pieces, piece);
    check(pieces.size <= in.size);
    (void)client::parse_code_text(std::string_view{reinterpret_cast<const char*>(in.data), in.size});
}

void fuzz_partial_result(input_span in)
{
    const std::size_t before = in.size;
    aggregation::partial_result r;
    (void)serialization::read_partial_result(in, r);
    check(in.size <= before);
}

void fuzz_entry_lists(input_span in)
{
    input_span list_in = in;
    std::vector<client::entry_record> records;
    (void)client::read_entry_list(list_in, records);
    check(list_in.size <= in.size);
    input_span value_in = in;
    client::entry_value value;
    (void)client::read_entry_value(value_in, value);
    check(value_in.size <= in.size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const input_span in{data + 1, size - 1};
    switch (data[0] % 7) {
    case 0: fuzz_carrier_replies(in); break;
    case 1: fuzz_table_description(in); break;
    case 2: fuzz_range_reply(in); break;
    case 3: fuzz_value_lists(in); break;
    case 4: fuzz_symbols(in); break;
    case 5: fuzz_partial_result(in); break;
    default: fuzz_entry_lists(in); break;
    }
    return 0;
}
