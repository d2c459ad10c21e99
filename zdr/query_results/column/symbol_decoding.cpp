/*
 * Replaces int64 symbol codes with their texts in two passes, each covering a column's rows and
 * the partial aggregation states kept beside them. The first pass only gathers the codes that the
 * symbol handle cannot resolve yet, rows and states adding to the same set. Once the caller has
 * had those resolved, the second pass looks every code up again and builds the text values. No
 * lookup result is carried from one pass to the other, so the handle given to the second must
 * already hold the new symbols. A code that is still absent is logged and does not stop the
 * decoding.
 */
#include "zdr/query_results/column/symbol_decoding.hpp"

#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::aggregation {

namespace {

void collect(std::int64_t code, const client::symbol_table_handle& symbols, client::code_set& pending)
{
    if (!symbols.find_symbol(code)) pending.insert(code);
}

void log_missing(std::int64_t code, const client::symbol_table_handle& symbols) noexcept
{
    log::detail::log_message(log::level::error, "could not resolve symbol code {} in symtable {}", code,
                             symbols.name());
}

// The text of a code in a new buffer of its own; empty for the null code and
// for a code the handle lacks (logged).
shared_bytes text_of(std::int64_t code, const client::symbol_table_handle& symbols)
{
    const auto text = symbols.find_symbol(code);
    if (!text) {
        log_missing(code, symbols);
        return make_shared_bytes(std::string_view{});
    }
    return make_shared_bytes(*text);
}

} // namespace

void collect_partial_result_codes(const partial_result& state, const client::symbol_table_handle& symbols,
                                  client::code_set& pending)
{
    // The cases here must match those of decode_partial_result_symbols: an alternative decoded
    // there but skipped here would reach decoding with codes nobody asked to resolve.
    switch (state.tag()) {
    case alt::int64_point: collect(payload<alt::int64_point>(state).value, symbols, pending); break;
    case alt::count_double_int64: collect(payload<alt::count_double_int64>(state).int_value, symbols, pending); break;
    case alt::adjacent_int64: {
        const auto& r = payload<alt::adjacent_int64>(state);
        collect(r.first, symbols, pending);
        collect(r.last, symbols, pending);
        break;
    }
    case alt::counts_int64:
        // Only the keys of the map are codes; the counts are plain numbers and must not be looked
        // up.
        for (const auto& [code, count] : payload<alt::counts_int64>(state)) collect(code, symbols, pending);
        break;
    default: break;
    }
}

partial_result decode_partial_result_symbols(const partial_result& state, const client::symbol_table_handle& symbols)
{
    switch (state.tag()) {
    case alt::int64_point: {
        const auto& p = payload<alt::int64_point>(state);
        return make_partial<alt::symbol_point>(
            data_point<shared_bytes>{p.timestamp, text_of(p.value, symbols), p.count});
    }
    case alt::count_double_int64: {
        const auto& p = payload<alt::count_double_int64>(state);
        // The source alternative also carries a double, which has no place in the text form and is
        // left behind.
        return make_partial<alt::count_symbol>(count_value<shared_bytes>{p.count, text_of(p.int_value, symbols)});
    }
    case alt::adjacent_int64: {
        const auto& r = payload<alt::adjacent_int64>(state);
        adjacent_count_record<shared_bytes> out;
        out.count = r.count;
        out.first = text_of(r.first, symbols);
        out.last = text_of(r.last, symbols);
        out.timestamp = r.timestamp;
        out.changes = r.changes;
        return make_partial<alt::adjacent_bytes>(std::move(out));
    }
    case alt::counts_int64: {
        const auto& in = payload<alt::counts_int64>(state);
        value_counts<shared_bytes> out;
        out.reserve(in.size());
        for (const auto& [code, count] : in)
            out.emplace(text_of(code, symbols), count); // an equal text already there stays
        return make_partial<alt::counts_bytes>(std::move(out));
    }
    // Alternatives without codes, including those already holding texts, come back as a plain
    // copy, so the caller can run every state through here without testing its tag.
    default: return state;
    }
}

} // namespace zdr::aggregation

namespace zdr::query {

void timestamped_column::collect_symbol_codes(const client::symbol_table_handle& symbols,
                                              client::code_set& pending) const
{
    // Throws for any storage other than int64 before `pending` is touched.
    const auto& codes = std::get<int64_values>(values);
    for (std::int64_t code : codes.values)
        if (!symbols.find_symbol(code)) pending.insert(code);
    for (const auto& [t, state] : states) aggregation::collect_partial_result_codes(state, symbols, pending);
}

void timestamped_column::decode_symbols(const client::symbol_table_handle& symbols)
{
    type = code_of(result_type::string);
    // Only the mapped state is replaced; the timestamp key and the position of the entry stay, so
    // entries still match their rows.
    for (auto& entry : states) entry.second = aggregation::decode_partial_result_symbols(entry.second, symbols);
    const auto& codes = std::get<int64_values>(values);
    // Built aside and swapped in at the end: a failure leaves the codes.
    buffer_values texts;
    texts.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::int64_t code = codes.values[i];
        const auto text = symbols.find_symbol(code);
        if (!text)
            log::detail::log_message(log::level::error, "could not resolve symbol code {} in symtable {}", code,
                                     symbols.name());
        // An unresolved code gives a view of size zero, hence a buffer without bytes, which the
        // column reads back as null. The row itself is kept, so the row count and the pairing with
        // `states` do not change.
        const std::string_view bytes = text ? *text : std::string_view{};
        texts.push_back(codes.timestamps[i], make_buffer_from_bytes(bytes.data(), bytes.size()));
    }
    // This destroys the int64 storage that `codes` refers to, so it has to follow the last read of
    // a code or timestamp.
    values.emplace<buffer_values>(std::move(texts));
}

} // namespace zdr::query
