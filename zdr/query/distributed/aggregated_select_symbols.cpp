#include "zdr/query/distributed/aggregated_select_symbols.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zdr/aggregation/merge/group_maps_code_keys.hpp"
#include "zdr/aggregation/merge/packed_values.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/aggregated_select_merge.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::aggregated_select_detail {

namespace {

// The texts of the symbol codes one table's groups and states carry, per
// symbol table, asked of the cluster once per table.
class symbol_texts {
public:
    explicit symbol_texts(client::handle& h) : h_{h} {}

    void want(const std::string& table, std::int64_t code) { wanted_[table].insert(code); }
    // The codes wanted of one table, to add to group after group without
    // finding the table each time.
    [[nodiscard]] client::code_set& wanted(const std::string& table) { return wanted_[table]; }

    [[nodiscard]] zdr_error_t resolve()
    {
        for (auto& [table, codes] : wanted_) {
            auto& sh = handles_.emplace(table, client::symbol_table_handle_init(h_, table)).first->second;
            if (const zdr_error_t e = client::symbol_cache_resolve_codes(sh, codes); is_failure(e)) return e;
        }
        return zdr_e_ok;
    }

    // The code's text; empty for a code the cluster does not know (a null).
    [[nodiscard]] std::string_view text(const std::string& table, std::int64_t code) const
    {
        const auto found = handles_.find(table);
        if (found == handles_.end()) return {};
        return found->second.find_symbol(code).value_or(std::string_view{});
    }

private:
    client::handle& h_;
    std::map<std::string, client::code_set> wanted_;
    std::map<std::string, client::symbol_table_handle> handles_;
};

void put_u32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The elements of a packed record: (tag, payload bytes); the record was
// checked as it was read.
std::vector<std::pair<packed_tag, std::string_view>> packed_elements(const std::uint8_t* record)
{
    std::vector<std::pair<packed_tag, std::string_view>> out;
    if (record == nullptr) return out;
    std::uint32_t total = 0;
    std::memcpy(&total, record, 4);
    const std::uint8_t* at = record + 5;
    const std::uint8_t* end = record + total;
    packed_tag tag = packed_tag::none;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    for (std::size_t i = 0; i < record[4] && next_packed_element(at, end, tag, payload, size); ++i)
        out.emplace_back(tag, std::string_view{reinterpret_cast<const char*>(payload), size});
    return out;
}

[[nodiscard]] std::int64_t code_of_bytes(std::string_view bytes)
{
    std::int64_t v = 0;
    std::memcpy(&v, bytes.data(), 8);
    return v;
}

// The record with every symbol element (int64 codes at the positions of
// `symbol_tables` that name a table) written as its text.
std::string decode_packed(const std::uint8_t* record, const std::vector<std::string>& symbol_tables,
                          const symbol_texts& texts)
{
    const auto elements = packed_elements(record);
    std::string body;
    body.push_back(static_cast<char>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& [tag, bytes] = elements[i];
        if (i < symbol_tables.size() && !symbol_tables[i].empty() && tag == packed_tag::int64) {
            const std::string_view text = texts.text(symbol_tables[i], code_of_bytes(bytes));
            body.push_back(static_cast<char>(packed_tag::bytes));
            put_u32(body, static_cast<std::uint32_t>(text.size()));
            body.append(text);
            continue;
        }
        body.push_back(static_cast<char>(tag));
        if (tag == packed_tag::bytes) put_u32(body, static_cast<std::uint32_t>(bytes.size()));
        body.append(bytes);
    }
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(4 + body.size()));
    out += body;
    return out;
}

// The texts of one symbol table's codes among a table's int64 keys, each
// kept once for every aggregation of the table (so that equal texts are
// one pointer in every map).
code_key_texts key_texts(const client::code_set& wanted, const std::string& table, const symbol_texts& texts,
                         std::deque<std::string>& storage)
{
    std::vector<code_key_texts::code_text> codes;
    codes.reserve(wanted.size());
    for (const std::int64_t code : wanted) {
        const std::string_view text = texts.text(table, code);
        const std::uint8_t* begin = keep_bytes(storage, std::string{text});
        codes.push_back({code, begin, begin != nullptr ? begin + text.size() : nullptr, 0});
    }
    return code_key_texts{std::move(codes)};
}

} // namespace

namespace {

// The codes a state over a symbol column holds (decode_state).
void want_state_codes(const aggregation::group_state& state, client::code_set& codes)
{
    namespace alt = aggregation::alt;
    if (const auto* p = state.template get_if<alt::int64_point>()) {
        codes.insert(p->value);
    } else if (const auto* r = state.template get_if<alt::adjacent_int64>()) {
        codes.insert(r->first);
        codes.insert(r->last);
    } else if (const auto* counts = state.template get_if<alt::counts_int64>()) {
        for (const auto& [code, count] : *counts) codes.insert(code);
    }
}

// Runs job(0) .. job(count - 1) as jobs of `run_jobs` where there are
// enough groups to gain by it, else on this thread.
void run_per_map(const aggregated_table_read& t, const decode_jobs& run_jobs, bool alone,
                 const std::function<void(std::size_t)>& job)
{
    // A few groups decode sooner on this thread than jobs start elsewhere.
    std::size_t groups = 0;
    for (const merged_aggregate& r : t.results)
        groups += std::visit([](const auto& map) { return map.size(); }, r.groups);
    constexpr std::size_t jobs_from_groups = 16384;
    if (run_jobs && alone && t.results.size() > 1 && groups >= jobs_from_groups) {
        run_jobs(t.results.size(), job);
    } else {
        for (std::size_t a = 0; a < t.results.size(); ++a) job(a);
    }
}

// Adds the codes of a map's keys to `codes`. A bucket's codes ascend, and
// buckets mostly hold the codes of the bucket before: a run of them like
// the run before adds nothing new, so the set is asked once per distinct
// run of codes, not once per group.
void add_key_codes(const int64_group_map& map, client::code_set& codes)
{
    std::vector<std::int64_t> last;
    std::vector<std::int64_t> run;
    const auto& groups = map.groups();
    network::deadline_check deadline;
    for (std::size_t begin = 0; begin < groups.size();) {
        const zdr::timespec bucket = groups[begin].first.bucket;
        run.clear();
        std::size_t end = begin;
        for (; end < groups.size() && groups[end].first.bucket == bucket; ++end) {
            deadline.step();
            run.push_back(groups[end].first.value);
        }
        if (run != last) {
            codes.insert(run.begin(), run.end());
            last.swap(run);
        }
        begin = end;
    }
}

// The codes of every group key and state of the table's maps, wanted of
// their symbol tables. The key codes of each int64 map are gathered as a
// job of its own.
// `code_keys`: the table's int64 maps are keyed by codes of key_tables[0].
void want_codes(aggregated_table_read& t, const std::vector<std::string>& key_tables, bool code_keys,
                symbol_texts& texts, const decode_jobs& run_jobs)
{
    if (code_keys) {
        std::vector<client::code_set> of_map(t.results.size());
        run_per_map(t, run_jobs, true, [&](std::size_t a) {
            if (const auto* map = std::get_if<int64_group_map>(&t.results[a].groups)) add_key_codes(*map, of_map[a]);
        });
        client::code_set& codes = texts.wanted(key_tables[0]);
        for (const client::code_set& more : of_map) codes.insert(more.begin(), more.end());
    }
    for (merged_aggregate& r : t.results) {
        client::code_set* state_codes = r.symbol_table.empty() ? nullptr : &texts.wanted(r.symbol_table);
        std::visit(
            [&](auto& map) {
                using Map = std::decay_t<decltype(map)>;
                if constexpr (std::is_same_v<Map, packed_group_map>) {
                    for (const auto& entry : map) {
                        const auto elements = packed_elements(entry.first.block);
                        for (std::size_t i = 0; i < elements.size() && i < key_tables.size(); ++i)
                            if (!key_tables[i].empty() && elements[i].first == packed_tag::int64)
                                texts.want(key_tables[i], code_of_bytes(elements[i].second));
                    }
                }
                if (state_codes != nullptr)
                    for (const auto& entry : map) want_state_codes(entry.second, *state_codes);
            },
            r.groups);
    }
}

// Every code of a state over a symbol column as its text: the chosen row,
// the first and last rows of the changes, and the keys of the value counts
// (two codes of one text, such as codes the cluster does not know, count
// as that one text). The tables of a statement each have their own symbol
// table, so that one code stands for different texts in different tables
// and one text for different codes: their states merge as texts.
void decode_state(aggregation::group_state& state, const std::string& table, const symbol_texts& texts)
{
    namespace alt = aggregation::alt;
    const auto text_of = [&](std::int64_t code) { return aggregation::make_shared_bytes(texts.text(table, code)); };
    if (const auto* p = state.template get_if<alt::int64_point>()) {
        aggregation::data_point<aggregation::shared_bytes> point{p->timestamp, text_of(p->value), p->count};
        state = aggregation::make_partial<alt::symbol_point>(std::move(point));
    } else if (const auto* r = state.template get_if<alt::adjacent_int64>()) {
        aggregation::adjacent_count_record<aggregation::shared_bytes> out;
        out.count = r->count;
        // A record without rows keeps no value (a null code) as no text.
        const auto end_of = [&](std::int64_t code) {
            return code == zdr::null_storage_value<std::int64_t>() ? aggregation::shared_bytes{} : text_of(code);
        };
        out.first = end_of(r->first);
        out.last = end_of(r->last);
        out.timestamp = r->timestamp;
        out.changes = r->changes;
        state = aggregation::make_partial<alt::adjacent_bytes>(std::move(out));
    } else if (const auto* counts = state.template get_if<alt::counts_int64>()) {
        aggregation::value_counts<aggregation::shared_bytes> out;
        out.reserve(counts->size());
        for (const auto& [code, count] : *counts) {
            auto [at, added] = out.try_emplace(text_of(code), count);
            if (!added)
                at->second = static_cast<std::int64_t>(static_cast<std::uint64_t>(at->second) +
                                                       static_cast<std::uint64_t>(count));
        }
        state = aggregation::make_partial<alt::counts_bytes>(std::move(out));
    }
}

void decode_states(merged_aggregate& r, const symbol_texts& texts)
{
    network::deadline_check deadline;
    std::visit(
        [&](auto& map) {
            for (auto& entry : map) {
                deadline.step();
                decode_state(entry.second, r.symbol_table, texts);
            }
        },
        r.groups);
}

// One aggregation's map decoded: the states over a symbol column, and with
// symbol keys the keys (int64 codes as texts in the texts' order, unless
// `keys` is null: they stay codes; packed records with their symbol
// elements as texts, kept in the table's storage).
void decode_map(merged_aggregate& r, aggregated_table_read& t, const std::vector<std::string>& key_tables,
                bool symbol_keys, const symbol_texts& texts, const code_key_texts* keys)
{
    if (!r.symbol_table.empty()) decode_states(r, texts);
    if (!symbol_keys) return;
    std::visit(
        [&](auto& map) {
            using Map = std::decay_t<decltype(map)>;
            if constexpr (std::is_same_v<Map, int64_group_map>) {
                if (keys != nullptr) r.groups = texts_for_codes(map, *keys);
            } else if constexpr (std::is_same_v<Map, packed_group_map>) {
                std::vector<packed_group_map::value_type> entries;
                entries.reserve(map.size());
                for (auto& [key, state] : map)
                    entries.emplace_back(
                        packed_group_key_ref{
                            key.bucket, key.block
                                            ? keep_bytes(t.key_storage, decode_packed(key.block, key_tables, texts))
                                            : nullptr},
                        std::move(state));
                r.groups = group_map_variant{std::in_place_type<packed_group_map>, std::move(entries)};
            }
        },
        r.groups);
}

} // namespace

zdr_error_t decode_symbols(client::handle& h, aggregated_table_read& t, bool keep_codes, const decode_jobs& run_jobs)
{
    std::vector<std::string> key_tables;
    bool symbol_keys = false;
    for (const grouping_column& k : t.keys) {
        const bool symbol = k.type == static_cast<std::int8_t>(kernel::column_type::symbol);
        key_tables.push_back(symbol ? k.symbol_table : std::string{});
        symbol_keys = symbol_keys || symbol;
    }
    bool symbol_states = false;
    for (const merged_aggregate& r : t.results) symbol_states = symbol_states || !r.symbol_table.empty();
    if (!symbol_keys && !symbol_states) return zdr_e_ok;

    const bool code_keys =
        symbol_keys && std::any_of(t.results.begin(), t.results.end(), [](const merged_aggregate& r) {
            return std::holds_alternative<int64_group_map>(r.groups);
        });
    symbol_texts texts{h};
    want_codes(t, key_tables, code_keys, texts, run_jobs);
    if (const zdr_error_t e = texts.resolve(); is_failure(e)) return e;

    // One text and rank per code for all the table's maps: their keys then
    // share the texts' bytes.
    std::shared_ptr<const code_key_texts> keys;
    // Packed keys keep new bytes, into the table's one storage: their maps
    // are decoded on this thread.
    const bool packed_keys =
        symbol_keys && std::any_of(t.results.begin(), t.results.end(), [](const merged_aggregate& r) {
            return std::holds_alternative<packed_group_map>(r.groups);
        });
    if (code_keys)
        keys = std::make_shared<const code_key_texts>(
            key_texts(texts.wanted(key_tables[0]), key_tables[0], texts, t.key_storage));
    // The keys of one symbol column may stay codes, listed through their
    // texts by the filing.
    const bool kept = keys != nullptr && keep_codes && key_tables.size() == 1 && !packed_keys;
    const code_key_texts* rewrite = kept ? nullptr : keys.get();
    run_per_map(t, run_jobs, !packed_keys,
                [&](std::size_t a) { decode_map(t.results[a], t, key_tables, symbol_keys, texts, rewrite); });
    if (kept) {
        t.key_codes = std::move(keys);
        return zdr_e_ok;
    }
    // Symbol codes as keys make text keys.
    if (symbol_keys && t.group_kind == code_of(group_key_kind::integer)) t.group_kind = code_of(group_key_kind::text);
    return zdr_e_ok;
}

void place_key_code_texts(aggregated_table_read& t, const decode_jobs& run_jobs)
{
    if (t.key_codes == nullptr) return;
    const code_key_texts& keys = *t.key_codes;
    run_per_map(t, run_jobs, true, [&](std::size_t a) {
        merged_aggregate& r = t.results[a];
        if (auto* map = std::get_if<int64_group_map>(&r.groups)) r.groups = texts_for_codes(*map, keys);
    });
    t.key_codes.reset();
    if (t.group_kind == code_of(group_key_kind::integer)) t.group_kind = code_of(group_key_kind::text);
}

} // namespace zdr::query::aggregated_select_detail
