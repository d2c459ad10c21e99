#include "zdr/query/distributed/read_symbol_texts.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/cached_symbol_texts.hpp"
#include "zdr/query/distributed/recent_codes.hpp"
#include "zdr/query/distributed/table_read_parts.hpp"
#include "zdr/query/distributed/typed_reads.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace table_read_detail {

std::shared_ptr<zdr::buffer> bytes_or_null(std::string_view bytes)
{
    if (bytes.empty()) return nullptr;
    return query::make_shared_buffer_from_bytes(bytes);
}

// At least about this many rows a job, so that a small read stays on the
// calling thread; at most one job per thread that can take one (fewer,
// larger jobs also give a symbol column fewer copies of its texts).
constexpr std::size_t layout_grain = 16384;

void plan_layout_jobs(row_layout& l)
{
    const std::size_t total = l.starts.empty() ? 0 : l.starts.back();
    const std::size_t jobs = std::clamp<std::size_t>(total / layout_grain, 1, l.workers.helpers + 1);
    const std::size_t per_job = std::max<std::size_t>(total / jobs, 1);
    l.job_chunks.assign(1, 0);
    std::size_t rows = 0;
    for (std::size_t c = 0; c < l.chunks.size(); ++c) {
        rows += l.chunks[c]->offsets_ns.size();
        if (rows >= per_job && c + 1 < l.chunks.size() && l.job_chunks.size() < jobs) {
            l.job_chunks.push_back(c + 1);
            rows = 0;
        }
    }
    l.job_chunks.push_back(l.chunks.size());
}

// Runs job(j) for every job of the layout, in parallel where there are
// several; a job's exception comes out here.
template <typename Job>
void run_layout_jobs(const row_layout& l, std::size_t count, Job&& job)
{
    if (count == 0) return;
    // A job's chunks are a block of the call's work.
    if (count == 1) {
        network::check_call_deadline();
        return job(std::size_t{0});
    }
    client::fan_out work{l.workers, count, [&job](std::size_t j) {
                             network::check_call_deadline();
                             job(j);
                         }};
    work.finish_all();
}

row_layout lay_out_rows(const read_state& s, client::worker_threads workers)
{
    row_layout l;
    l.workers = workers;
    l.chunks.reserve(s.chunks.size());
    for (const kept_chunk& c : s.chunks) l.chunks.push_back(&c);
    std::stable_sort(l.chunks.begin(), l.chunks.end(),
                     [](const kept_chunk* a, const kept_chunk* b) { return a->row_time(0) < b->row_time(0); });
    l.starts.reserve(l.chunks.size() + 1);
    std::size_t total = 0;
    for (const kept_chunk* c : l.chunks) {
        l.starts.push_back(total);
        total += c->offsets_ns.size();
    }
    l.starts.push_back(total);
    plan_layout_jobs(l);

    column_vector<zdr::timespec> times;
    times.resize(total);
    zdr::timespec* const out = times.data();
    // Per job whether its rows are in order among themselves; the rows where
    // two jobs meet are compared once all are written.
    std::vector<std::uint8_t> ordered(l.jobs(), 1);
    run_layout_jobs(l, l.jobs(), [&](std::size_t j) {
        for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c)
            chunk_row_times(l.chunks[c]->base_ms, l.chunks[c]->offsets_ns, out + l.starts[c]);
        const std::size_t first = l.starts[l.job_chunks[j]], last = l.starts[l.job_chunks[j + 1]];
        ordered[j] = std::is_sorted(out + first, out + last) ? 1 : 0;
    });
    bool sorted = std::all_of(ordered.begin(), ordered.end(), [](std::uint8_t o) { return o != 0; });
    for (std::size_t j = 1; sorted && j < l.jobs(); ++j) {
        const std::size_t first = l.starts[l.job_chunks[j]];
        if (first != 0 && first < total && out[first] < out[first - 1]) sorted = false;
    }
    if (!sorted) {
        std::vector<std::size_t> order(total);
        for (std::size_t i = 0; i < total; ++i) order[i] = i;
        network::deadline_check deadline;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            deadline.step();
            return times[a] < times[b];
        });
        l.placement.resize(total);
        column_vector<zdr::timespec> in_order;
        in_order.resize(total);
        for (std::size_t i = 0; i < total; ++i) {
            l.placement[order[i]] = i;
            in_order[i] = times[order[i]];
        }
        times = std::move(in_order);
    }
    l.times = std::move(times);
    return l;
}

// Writes convert(v) of every value of column `index` of the chunks of job
// `j` into `target` (sized to the rows), each at its row's place.
template <typename Values, typename Out, typename Convert>
void place_values(const row_layout& l, std::size_t j, std::uint64_t index, Out* target, Convert&& convert)
{
    std::size_t row = l.starts[l.job_chunks[j]];
    for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c) {
        const auto& values = std::get<Values>(*l.chunks[c]->find(index));
        if (l.placement.empty()) {
            for (const auto& v : values) target[row++] = convert(v);
        } else {
            for (const auto& v : values) target[l.placement[row++]] = convert(v);
        }
    }
}

// Every job's values of column `index` (all chunks).
template <typename Values, typename Out, typename Convert>
void place_all_values(const row_layout& l, std::uint64_t index, Out* target, Convert&& convert)
{
    for (std::size_t j = 0; j < l.jobs(); ++j) place_values<Values>(l, j, index, target, convert);
}

// The distinct codes of a symbol column, each mapped to its text: the
// symbol cache is asked once per code, not once per row, and one read-only
// buffer per code is shared by its rows (a column of few symbols costs no
// allocation per row).
using symbol_buffers = boost::unordered_flat_map<std::int64_t, buffer_handle>;

[[nodiscard]] zdr_error_t resolve_symbol_buffers(client::handle& h, const std::string& symbol_table,
                                                 symbol_buffers& texts)
{
    client::symbol_table_handle sh = client::symbol_table_handle_init(h, symbol_table);
    if (const zdr_error_t e = resolve_uncached_codes(sh, texts); is_failure(e)) return e;
    take_cached_texts(sh, texts, [](symbol_buffers::value_type& code_text, std::string_view symbol) {
        code_text.second = bytes_or_null(symbol);
    });
    return zdr_e_ok;
}

// The codes of column `index` in the chunks of job `j`, into `codes`.
void collect_codes(const row_layout& l, std::size_t j, std::uint64_t index, symbol_buffers& codes)
{
    recent_codes<bool> seen;
    for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c)
        for (const std::int64_t code : std::get<column_vector<std::int64_t>>(*l.chunks[c]->find(index)))
            if (!is_null_value(code) && seen.find(code) == nullptr) {
                codes.try_emplace(code);
                seen.note(code, true);
            }
}

// "$rowid": per row "bkt.<shard start in ms>.index.<row index>", from each
// chunk's base time and the row indexes the node sent. Both belong to the
// stored row, so two reads of the same rows give the same texts.
void place_row_ids(const row_layout& l, std::size_t j, buffer_handle* out)
{
    std::size_t row = l.starts[l.job_chunks[j]];
    for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c) {
        const kept_chunk* chunk = l.chunks[c];
        for (const std::int64_t index : std::get<column_vector<std::int64_t>>(*chunk->find(row_index_column))) {
            const std::string text = fmt::format("bkt.{}.index.{}", chunk->base_ms, index);
            out[l.placement.empty() ? row : l.placement[row]] = bytes_or_null(text);
            ++row;
        }
    }
}

// The symbol columns of a read's output: their output positions, the text
// of each distinct code, and the codes each layout job met (job j's of
// symbol column s at j * slots.size() + s).
struct symbol_columns {
    std::vector<std::size_t> slots;
    std::vector<symbol_buffers> texts;
    std::vector<symbol_buffers> found;
};

// One empty result column per output slot, sized to the rows, sharing the
// read's row times; the symbol slots' positions into `symbol_slots`.
[[nodiscard]] zdr_error_t make_result_columns(const std::vector<output_slot>& slots, const row_layout& l,
                                              std::vector<std::shared_ptr<timestamped_column>>& out,
                                              std::vector<std::size_t>& symbol_slots)
{
    const std::size_t rows = l.times.size();
    out.clear();
    out.reserve(slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const output_slot& slot = slots[k];
        result_type type = result_type::timestamp;
        if (slot.row_id) {
            type = result_type::string;
        } else if (!slot.timestamp) {
            const std::optional<result_type> read_as = result_type_of_column(slot.type, symbols_read_as::text);
            if (!read_as) return zdr_e_incompatible_type;
            type = *read_as;
            if (slot.type == static_cast<std::int8_t>(kernel::column_type::symbol)) symbol_slots.push_back(k);
        }
        auto column = std::make_shared<timestamped_column>(type);
        std::visit(
            [&](auto& store) {
                if constexpr (requires { store.values.resize(rows); }) store.values.resize(rows);
                store.timestamps = l.times;
            },
            column->values);
        out.push_back(std::move(column));
    }
    return zdr_e_ok;
}

// The distinct codes of the symbol columns, per job, then merged and their
// texts resolved; given `owners`, each text is owned there and the rows'
// buffers point at it without owning it.
[[nodiscard]] zdr_error_t resolve_symbol_columns(client::handle& h, const std::vector<output_slot>& slots,
                                                 const row_layout& l, std::vector<std::shared_ptr<const void>>* owners,
                                                 symbol_columns& symbols)
{
    const std::vector<std::size_t>& symbol_slots = symbols.slots;
    symbols.texts.resize(symbol_slots.size());
    symbols.found.resize(l.jobs() * symbol_slots.size());
    if (symbol_slots.empty()) return zdr_e_ok;
    run_layout_jobs(l, l.jobs(), [&](std::size_t j) {
        for (std::size_t s = 0; s < symbol_slots.size(); ++s)
            collect_codes(l, j, slots[symbol_slots[s]].index, symbols.found[j * symbol_slots.size() + s]);
    });
    for (std::size_t s = 0; s < symbol_slots.size(); ++s) {
        symbol_buffers& texts = symbols.texts[s];
        for (std::size_t j = 0; j < l.jobs(); ++j)
            for (const auto& [code, text] : symbols.found[j * symbol_slots.size() + s]) texts.try_emplace(code);
        if (const zdr_error_t e = resolve_symbol_buffers(h, slots[symbol_slots[s]].symbol_table, texts); is_failure(e))
            return e;
        if (owners == nullptr) continue;
        for (auto& [code, text] : texts) {
            if (!text) continue;
            owners->push_back(text);
            text = buffer_handle{buffer_handle{}, text.get()};
        }
    }
    return zdr_e_ok;
}

// The codes kept beside the symbol columns: one entry per symbol column,
// appended to `codes`, with the column, room for its rows' codes and its
// texts.
void keep_symbol_codes(const symbol_columns& symbols, const std::vector<std::shared_ptr<timestamped_column>>& out,
                       std::size_t rows, std::vector<read_symbol_codes>& codes)
{
    for (std::size_t s = 0; s < symbols.slots.size(); ++s) {
        read_symbol_codes& kept = codes.emplace_back();
        kept.column = out[symbols.slots[s]];
        kept.codes.resize(rows);
        kept.texts.reserve(symbols.texts[s].size());
        for (const auto& [code, text] : symbols.texts[s])
            kept.texts.push_back(
                {code, text ? std::string_view{reinterpret_cast<const char*>(text->data()), text->size()}
                            : std::string_view{}});
    }
}

// A code per row of symbol column `s` in job `j` (or every job) as its text
// from `known`.
void place_symbols(const std::vector<output_slot>& slots, const row_layout& l, const symbol_columns& symbols,
                   std::size_t s, const symbol_buffers& known, std::optional<std::size_t> j,
                   std::vector<std::shared_ptr<timestamped_column>>& out)
{
    buffer_handle* target = std::get<handle_storage>(out[symbols.slots[s]]->values).values.data();
    recent_codes<const buffer_handle*> recent;
    const auto text_of = [&](std::int64_t code) -> buffer_handle {
        if (is_null_value(code)) return nullptr;
        if (const buffer_handle* const* noted = recent.find(code)) return **noted;
        const buffer_handle* text = &known.find(code)->second;
        recent.note(code, text);
        return *text;
    };
    if (j)
        place_values<column_vector<std::int64_t>>(l, *j, slots[symbols.slots[s]].index, target, text_of);
    else
        place_all_values<column_vector<std::int64_t>>(l, slots[symbols.slots[s]].index, target, text_of);
}

// The values of the columns other than symbols of job `j`, each at its
// row's place.
void place_plain_values(const std::vector<output_slot>& slots, const row_layout& l, std::size_t j,
                        std::vector<std::shared_ptr<timestamped_column>>& out)
{
    const auto plain = [](const auto& v) { return v; };
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const output_slot& slot = slots[k];
        auto& values = out[k]->values;
        if (slot.timestamp) {
            // The row times themselves, already in their places.
            const std::size_t first = l.starts[l.job_chunks[j]], last = l.starts[l.job_chunks[j + 1]];
            std::copy(l.times.begin() + first, l.times.begin() + last,
                      std::get<timestamp_storage>(values).values.data() + first);
            continue;
        }
        if (slot.row_id) {
            place_row_ids(l, j, std::get<handle_storage>(values).values.data());
            continue;
        }
        switch (static_cast<kernel::column_type>(slot.type)) {
        case kernel::column_type::double_:
            place_values<column_vector<double>>(l, j, slot.index, std::get<double_storage>(values).values.data(),
                                                plain);
            break;
        case kernel::column_type::int64:
            place_values<column_vector<std::int64_t>>(l, j, slot.index, std::get<int64_storage>(values).values.data(),
                                                      plain);
            break;
        case kernel::column_type::timestamp:
            place_values<column_vector<zdr::timespec>>(l, j, slot.index,
                                                       std::get<timestamp_storage>(values).values.data(), plain);
            break;
        case kernel::column_type::blob:
        case kernel::column_type::string:
            place_values<std::vector<std::string>>(
                l, j, slot.index, std::get<handle_storage>(values).values.data(),
                [](const std::string& v) -> buffer_handle { return bytes_or_null(v); });
            break;
        default: break; // symbols: their own jobs
        }
    }
}

// Every value of every column placed by the layout's jobs, and the symbol
// columns of many codes (or of a layout of one job) each by one job of its
// own. With `codes`, the symbol columns' codes are placed into their kept
// entries (from `first_code` on) and their rows stay null.
void place_result_values(const std::vector<output_slot>& slots, const row_layout& l, symbol_columns& symbols,
                         bool shared_texts, std::vector<read_symbol_codes>* codes, std::size_t first_code,
                         std::vector<std::shared_ptr<timestamped_column>>& out)
{
    const bool texts_on_demand = codes != nullptr;
    const std::vector<std::size_t>& symbol_slots = symbols.slots;
    constexpr std::size_t few_codes = 4096;
    std::vector<std::size_t> whole_column; // the symbol columns placed by one job each
    for (std::size_t s = 0; s < symbol_slots.size(); ++s)
        if (!texts_on_demand && (l.jobs() < 2 || symbols.texts[s].size() > few_codes)) whole_column.push_back(s);

    const auto plain = [](const auto& v) { return v; };
    const std::size_t range_jobs = l.jobs();
    run_layout_jobs(l, range_jobs + whole_column.size(), [&](std::size_t j) {
        if (j >= range_jobs) {
            const std::size_t s = whole_column[j - range_jobs];
            place_symbols(slots, l, symbols, s, symbols.texts[s], std::nullopt, out);
            return;
        }
        if (codes != nullptr)
            for (std::size_t s = 0; s < symbol_slots.size(); ++s)
                place_values<column_vector<std::int64_t>>(l, j, slots[symbol_slots[s]].index,
                                                          (*codes)[first_code + s].codes.data(), plain);
        for (std::size_t s = 0; !texts_on_demand && s < symbol_slots.size(); ++s) {
            if (std::find(whole_column.begin(), whole_column.end(), s) != whole_column.end()) continue;
            // Rows that own nothing bounce no count: every job reads the one set.
            if (shared_texts) {
                place_symbols(slots, l, symbols, s, symbols.texts[s], j, out);
                continue;
            }
            // The job's own codes (collected above), each given its own copy
            // of the text.
            symbol_buffers& mine = symbols.found[j * symbol_slots.size() + s];
            for (auto& [code, text] : mine) {
                const buffer_handle& shared = symbols.texts[s].find(code)->second;
                if (shared)
                    text =
                        bytes_or_null(std::string_view{reinterpret_cast<const char*>(shared->data()), shared->size()});
            }
            place_symbols(slots, l, symbols, s, mine, j, out);
        }
        place_plain_values(slots, l, j, out);
    });
}

// The result column of every output slot: the columns made and sized on
// the calling thread, the symbol texts resolved there, then the values
// placed straight from the chunks by the layout's jobs, each column by the
// jobs of its chunks. The rows of a symbol column share one buffer per code;
// with few codes each job shares buffers of its own (copies of the texts),
// so that their counts do not bounce between threads, and with many a
// single job places the whole column. Given `owners`, the rows point at
// the texts without owning them and `owners` keeps one owner per text:
// neither placing nor freeing the rows touches a count, and every job
// shares the one set of texts. Given `codes` too (only with `owners`, which
// keep its texts), each symbol column's codes are kept there as well, placed
// by the same jobs, and the symbol columns' rows are left null
// (read_symbol_texts.hpp: the reader of the rows places them). Each
// column's row times are the read's, shared.
zdr_error_t build_results(client::handle& h, const std::vector<output_slot>& slots, const row_layout& l,
                          std::vector<std::shared_ptr<timestamped_column>>& out,
                          std::vector<std::shared_ptr<const void>>* owners, std::vector<read_symbol_codes>* codes)
{
    if (owners == nullptr) codes = nullptr;
    symbol_columns symbols;
    if (const zdr_error_t e = make_result_columns(slots, l, out, symbols.slots); e != zdr_e_ok) return e;
    if (const zdr_error_t e = resolve_symbol_columns(h, slots, l, owners, symbols); e != zdr_e_ok) return e;
    const std::size_t first_code = codes != nullptr ? codes->size() : 0;
    if (codes != nullptr) keep_symbol_codes(symbols, out, l.times.size(), *codes);
    place_result_values(slots, l, symbols, owners != nullptr, codes, first_code, out);
    return zdr_e_ok;
}

// The texts of the codes a sink's symbol columns held, asked of the cluster
// where the cache lacks them; a code it does not know is logged and left out.
zdr_error_t sink_symbol_texts(client::handle& h, const read_state& s, std::vector<table_read_sink::symbol_texts>& out)
{
    out.assign(s.read->slots.size(), {});
    for (const auto& [position, codes] : s.sink_codes) {
        const std::string& symbol_table = s.read->slots[position].symbol_table;
        client::symbol_table_handle sh = client::symbol_table_handle_init(h, symbol_table);
        if (const zdr_error_t e = resolve_uncached_codes(sh, codes); is_failure(e)) return e;
        table_read_sink::symbol_texts& texts = out[position];
        texts.reserve(codes.size());
        take_cached_texts(sh, codes, [&texts](std::int64_t code, std::string_view symbol) {
            texts.emplace_back(code, std::string{symbol});
        });
        std::sort(texts.begin(), texts.end());
    }
    return zdr_e_ok;
}

} // namespace table_read_detail

void place_symbol_texts(read_symbol_codes& kept, std::vector<std::shared_ptr<const void>>& owners)
{
    using namespace table_read_detail;
    if (!kept.column) return;
    // The read made the column and hands it on to the output alone: its rows
    // are written once, before anything reads them.
    auto& rows = std::get<handle_storage>(const_cast<timestamped_column&>(*kept.column).values).values;
    if (rows.size() != kept.codes.size()) throw_internal_error("symbol rows without their codes");
    const auto first =
        std::find_if(kept.codes.begin(), kept.codes.end(), [](std::int64_t code) { return !is_null_value(code); });
    // No code at all: every row is null as it stands.
    if (first == kept.codes.end() || rows[static_cast<std::size_t>(first - kept.codes.begin())]) return;
    symbol_buffers known;
    known.reserve(kept.texts.size());
    for (const client::coded_symbol_entry& entry : kept.texts) {
        buffer_handle text = bytes_or_null(entry.text);
        if (text) {
            owners.push_back(text);
            text = buffer_handle{buffer_handle{}, text.get()};
        }
        known.try_emplace(entry.code, std::move(text));
    }
    recent_codes<const buffer_handle*> recent;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::int64_t code = kept.codes[r];
        if (is_null_value(code)) continue;
        const buffer_handle* const* noted = recent.find(code);
        const buffer_handle* text = noted != nullptr ? *noted : nullptr;
        if (text == nullptr) {
            const auto found = known.find(code);
            if (found == known.end()) throw_internal_error("a symbol code without its text");
            text = &found->second;
            recent.note(code, text);
        }
        rows[r] = *text;
    }
}

} // namespace zdr::query
